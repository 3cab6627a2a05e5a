// The built back end some tests hold the page to. Without KAVO_CMD they take
// the project's own build folder, so a plain run checks as much as the full
// suite does, and a missing build fails them rather than passing unseen.
import { join, resolve } from "node:path";

/** kavo-cmd as KAVO_CMD names it, or the one in the project's build folder. */
export const kavoCmd = resolve(process.env.KAVO_CMD || join(__dirname, "..", "..", "..", "build", "kavo-cmd"));

/** What to do when a file the build writes is not there. */
export const missing = (file: string) =>
  `${file} missing: build the back end first (cmake --build build, from the project folder), or set KAVO_CMD to a built kavo-cmd`;
