// A small WebDriver client over fetch, for WebKitWebDriver driving `kavo`.
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export const driverUrl = process.env.KAVO_E2E_DRIVER ?? "http://127.0.0.1:4444";
export const kavoBin = process.env.KAVO_E2E_BIN;
export const shotsDir = process.env.KAVO_E2E_SHOTS ?? "build/e2e-screenshots";

async function request(method, route, body, timeoutMs) {
  const res = await fetch(driverUrl + route, {
    method,
    headers: { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
  });
  const json = await res.json();
  if (json.value && json.value.error) {
    const e = new Error(`${method} ${route}: ${json.value.error}: ${json.value.message}`);
    e.webdriver = json.value.error;
    throw e;
  }
  return json.value;
}

// Calls `fn` (which may be async) every 100 ms until it returns something
// truthy, and resolves with that. `what` (text, or a function giving it) names
// what was awaited when the time runs out.
// The process id of the running copy of the program at `bin` (each test has
// its own copy), or null.
export function programPid(bin) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === bin) return Number(entry);
    } catch {
      // gone meanwhile, or not ours to look at
    }
  }
  return null;
}

export async function until(what, fn, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class Session {
  static async start(binary) {
    // The driver waits for ever on a program that ended before its page
    // came up (it cannot open the display, say); its output is in the
    // driver's log.
    const value = await request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
    }, 60000);
    return new Session(value.sessionId, binary);
  }
  // A session on the program whose page has finished its start-up.
  static async open(binary) {
    const s = await Session.start(binary);
    try {
      await s.waitFor("return document.documentElement.dataset.ready === 'true'", 20000);
    } catch (e) {
      // The driver holds one session at a time: left open, it would fail
      // every later test with "Maximum number of active sessions".
      await s.end();
      throw e;
    }
    return s;
  }
  constructor(id, binary) {
    this.id = id;
    this.binary = binary;
  }
  cmd(method, route, body) {
    return request(method, `/session/${this.id}${route}`, body);
  }
  url() {
    return this.cmd("GET", "/url");
  }
  title() {
    return this.cmd("GET", "/title");
  }
  rect() {
    return this.cmd("GET", "/window/rect");
  }
  setRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  execute(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // `script` gets its arguments, then the callback that ends it.
  executeAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  keys(...sequence) {
    return this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: sequence }] });
  }
  async find(css) {
    const el = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return Object.values(el)[0];
  }
  // Clicks an element once it has come to rest. The driver clicks the middle
  // of the element's box as it is at that moment: a dialog card or a choice
  // list still moving in its opening animation takes the click somewhere
  // else (on the dimming layer beneath, which closes the dialog).
  async click(elementId) {
    await this.atRest(elementId);
    return this.cmd("POST", `/element/${elementId}/click`, {});
  }
  // Waits until neither the element nor anything around it is entering,
  // leaving or otherwise animated (a spinner runs for ever and does not count),
  // and its box is the same two frames apart.
  atRest(elementId, timeoutMs = 10000) {
    return until(`element ${elementId} at rest`, () =>
      this.executeAsync(
        `const [el, done] = arguments;
         const moving = () => {
           for (let e = el; e; e = e.parentElement)
             if ([...e.classList].some((c) => /-(enter|leave)-(from|active|to)$/.test(c))) return true;
           return document.getAnimations().some((a) => a.playState === "running"
             && a.effect?.getComputedTiming().iterations !== Infinity
             && a.effect?.target instanceof Element && a.effect.target.contains(el));
         };
         const box = () => JSON.stringify(el.getBoundingClientRect());
         const first = box();
         requestAnimationFrame(() => requestAnimationFrame(() => done(!moving() && box() === first)));`,
        { "element-6066-11e4-a52e-4f735466cecf": elementId },
      ), timeoutMs);
  }
  // Clicks the first shown element matching `css` whose text contains `text`
  // (waiting for it to appear), e.g. an entry of an open choice list.
  async clickText(css, text, timeoutMs = 10000) {
    const el = await until(`${css} with text ${text}`, () =>
      this.execute(
        `const [css, text] = arguments;
         return [...document.querySelectorAll(css)].find((e) => e.getClientRects().length > 0 && e.textContent.includes(text)) || null;`,
        css,
        text,
      ), timeoutMs);
    return this.click(Object.values(el)[0]);
  }
  async clickCss(css) {
    await this.waitFor(`return !!document.querySelector(${JSON.stringify(css)})`);
    return this.click(await this.find(css));
  }
  // Replaces the text of the first input inside `css` by typing `text`.
  async type(css, text) {
    await this.waitFor(`return !!document.querySelector(${JSON.stringify(css)})`);
    const el = await this.find(css);
    // Select all and delete as a person would: a clear() would bypass the
    // field's own input handling.
    await this.click(el);
    await this.keys(
      { type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "a" }, { type: "keyUp", value: "a" },
      { type: "keyUp", value: "\uE009" }, { type: "keyDown", value: "\uE003" }, { type: "keyUp", value: "\uE003" },
    );
    if (text) await this.cmd("POST", `/element/${el}/value`, { text });
  }
  // Presses at one page point, moves to another in steps, and releases. As a
  // person does, it comes to rest on the end point before letting go: a busy
  // page may have merged away the last step of a quick move.
  drag(x0, y0, x1, y1, steps = 8) {
    const moves = [];
    for (let i = 1; i <= steps; i++)
      moves.push({ type: "pointerMove", duration: 20, x: Math.round(x0 + ((x1 - x0) * i) / steps), y: Math.round(y0 + ((y1 - y0) * i) / steps) });
    return this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, x: x0, y: y0 },
            { type: "pointerDown", button: 0 },
            ...moves,
            { type: "pause", duration: 100 },
            { type: "pointerMove", duration: 0, x: Math.round(x1), y: Math.round(y1) },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
  }
  // Rests the pointer on the middle of the first element `css` matches;
  // resolves with that element's box.
  async hover(css) {
    await this.waitFor(`return !!document.querySelector(${JSON.stringify(css)})`);
    const box = await this.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };",
      css,
    );
    const at = { x: Math.round((box.left + box.right) / 2), y: Math.round((box.top + box.bottom) / 2) };
    await this.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, ...at }] }],
    });
    return box;
  }
  text(css) {
    return this.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, " ").trim() : null;`, css);
  }
  // Waits until the page has come to rest: no element is inside an entering
  // or leaving transition of the framework (whose classes stay on from the
  // frame before the movement starts until it has ended), and no finite
  // animation or transition runs (the kit's colour changes; a spinner runs
  // for ever and does not count).
  settled(timeoutMs = 10000) {
    return this.waitFor(
      `return ![...document.querySelectorAll('[class*="-enter-"], [class*="-leave-"]')]
          .some((e) => [...e.classList].some((c) => /-(enter|leave)-(from|active|to)$/.test(c)))
        && document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity)`,
      timeoutMs,
    );
  }
  // Taken once the page has settled and painted what it holds.
  async screenshot(name) {
    await this.settled();
    await this.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
    const b64 = await this.cmd("GET", "/screenshot");
    fs.mkdirSync(shotsDir, { recursive: true });
    const file = path.join(shotsDir, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(b64, "base64"));
    return file;
  }
  // Polls `script` until it returns something truthy. A page that is being
  // unloaded or loaded answers a script with "no such frame" or a script error
  // for a moment; those count as "not yet" until the time is up.
  waitFor(script, timeoutMs = 10000) {
    let failure;
    const what = () => script + (failure ? ` (last: ${failure.message})` : "");
    return until(what, async () => {
      failure = undefined;
      try {
        return await this.execute(script);
      } catch (e) {
        if (!e.webdriver) throw e;
        failure = e;
        return null;
      }
    }, timeoutMs);
  }
  // Ends the session and sees the program gone. A program whose session
  // died under it (its page's process crashed, say) outlives the session:
  // left on the display, its window would be taken for the next test's.
  async end() {
    let ended = true;
    try {
      await this.cmd("DELETE", "");
    } catch (e) {
      // the window may already be gone with the program, or the session with its page
      ended = !e.webdriver;
    }
    if (!this.binary) return;
    const gone = () => programPid(this.binary) === null;
    if (ended) await until("the program's end", gone, 15000).catch(() => {});
    const pid = programPid(this.binary);
    if (!pid) return;
    process.kill(pid, "SIGKILL");
    await until("the program's end", gone, 15000);
  }
}

// Sends one request on the page's command channel; resolves with the reply
// envelope {ok} or {err}.
export function invoke(session, cmd, args) {
  return session
    .executeAsync(
      `const [cmd, args, done] = arguments;
       const c = window.__KAVO_IPC__;
       const msg = { key: c.key, cmd };
       if (args !== null) msg.args = args;
       c.post(JSON.stringify(msg)).then((t) => done(JSON.parse(t)), (e) => done({ thrown: String(e) }));`,
      cmd,
      args ?? null,
    );
}

// Runs the X11 test helper (kavo-e2e-x11) with `args`; resolves with what it
// wrote on standard error, rejects with that text added to the failure.
export function x11Helper(args, timeout) {
  return new Promise((resolve, reject) =>
    execFile(process.env.KAVO_E2E_X11, args, { timeout }, (e, _out, err) => {
      // A gesture or typing the helper had to make again, a drop it had to
      // hold for the target, or a drag that dropped nothing is worth seeing
      // in the log.
      for (const line of err.split("\n")) if (/: attempt |took the drop|drag failed/.test(line)) console.error(line);
      if (e) reject(new Error(`${e.message}: ${err}`));
      else resolve(err);
    }),
  );
}

// What xprop prints for `args`, or "" when it fails (a window that went
// away meanwhile, a property not set).
function xprop(args) {
  try {
    return execFileSync("xprop", args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch {
    return "";
  }
}

// Waits until a new top-level window is on the display and the window
// manager has given the keyboard focus to a window other than `mainTitle`'s,
// so that typing reaches the new one (a native dialog).
export async function focusedNewWindow(before, what, mainTitle = "KAVO-无损放大工具", timeoutMs = 10000) {
  return until(what, () => {
    if (!xWindows().some((l) => !before.includes(l))) return null;
    const id = xprop(["-root", "_NET_ACTIVE_WINDOW"]).match(/window id # (0x[0-9a-f]+)/)?.[1];
    if (!id || id === "0x0") return null;
    const name = xprop(["-id", id, "WM_NAME"]);
    return name && !name.includes(`"${mainTitle}"`) ? id : null;
  }, timeoutMs);
}

// Starts openbox and resolves with its process once it manages the screen:
// it has announced its check window on the root window. The mark an earlier
// manager left is removed first (the new one's window may even get the same
// id). `stop()` ends it and waits until it is gone.
export async function windowManager() {
  const announced = () => /window id # 0x0*[1-9a-f]/.test(xprop(["-root", "_NET_SUPPORTING_WM_CHECK"]));
  execFileSync("xprop", ["-root", "-remove", "_NET_SUPPORTING_WM_CHECK"], { stdio: "ignore" });
  const wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore" });
  const exited = new Promise((r) => wm.once("exit", r));
  wm.stop = () => {
    wm.kill();
    return exited;
  };
  await until("the window manager", announced);
  return wm;
}

// The live processes whose parent is `pid`, with their names.
export function childProcesses(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      // The name is in parentheses and may hold blanks; the fields after it are fixed.
      const close = stat.lastIndexOf(")");
      const [state, ppid] = stat.slice(close + 2).split(" ");
      if (Number(ppid) === pid) out.push({ pid: Number(entry), name: stat.slice(stat.indexOf("(") + 1, close), state });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
// The web engine's page process of the program `pid`, if it has one.
export const pageProcess = (pid) => childProcesses(pid).find((c) => c.name.startsWith("WebKitWebProc"));

// The X server's top-level windows as "name geometry" lines.
export function xWindows() {
  // A window that goes away while xwininfo walks the tree makes it fail;
  // the next walk no longer meets it.
  for (let attempt = 1; ; attempt++) {
    try {
      const out = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
      return out.split("\n").filter((l) => /^\s+0x[0-9a-f]+ "/.test(l));
    } catch (e) {
      if (attempt >= 5) throw e;
    }
  }
}

export function xWindow(title) {
  const line = xWindows().find((l) => l.includes(`"${title}"`));
  if (!line) return null;
  const m = line.match(/(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)/);
  return m ? { width: +m[1], height: +m[2], x: +m[5], y: +m[6] } : {};
}

// Properties of the named top-level window, as xprop prints them.
export function xProps(title, ...props) {
  const line = xWindows().find((l) => l.includes(`"${title}"`));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  return xprop(["-id", id, ...props]) || null; // null: the window went away meanwhile
}

export function rootSize() {
  const out = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return { width: +out.match(/Width: (\d+)/)[1], height: +out.match(/Height: (\d+)/)[1] };
}

// Saves the whole X screen when ImageMagick's `import` is there.
export function screenShot(name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  const file = path.join(shotsDir, `${name}.png`);
  try {
    execFileSync("import", ["-window", "root", file], { stdio: "ignore" });
    return file;
  } catch {
    return null;
  }
}
