// End-to-end: files as the page gets them, in the real window: a picture
// changed on disk and opened again, a result written over under the same
// name, and dropped files with awkward names.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { decodePng, programRoot, scratchDir, solidPng, writeConfig } from "./fixtures.mjs";
import { Session, invoke, until, x11Helper, xWindow } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const RED = [220, 40, 40];
const BLUE = [40, 60, 220];
const GREEN = [0, 160, 0];
const YELLOW = [230, 200, 0];
const near = (a, b, d = 40) => a.every((v, i) => Math.abs(v - b[i]) <= d);
const overlay = "return [...document.querySelectorAll('pre.kavo-error-overlay')].map((p) => p.textContent)";
const shown = (css) => `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.getClientRects().length > 0)`;

// One session with its own program root and scratch folder.
function session(config) {
  const w = { dir: scratchDir() };
  w.file = (name, bytes) => {
    const p = path.join(w.dir, name);
    fs.writeFileSync(p, bytes);
    return p;
  };
  // Drops one file (a path, or a file:// URI) in the middle of the window.
  w.drop = (file) => {
    const win = xWindow(PRODUCT);
    return x11Helper([file, String(win.x + 300), String(win.y + 300)], 30000);
  };
  // The status bar's items as a person reads them: one blank between items.
  w.source = () =>
    w.s.execute(
      "return [...document.querySelector('.statusbar .source').children].map((e) => e.textContent.replace(/\\s+/g, ' ').trim()).filter(Boolean).join(' ')",
    );
  w.sourceShows = async (start) => {
    let text;
    await until(`the status bar to show ${start}`, async () => (text = await w.source()).startsWith(start)).catch((e) =>
      assert.fail(`${e.message}; it shows ${JSON.stringify(text)}`),
    );
  };
  w.result = () => w.s.execute("const r = document.querySelector('.statusbar .result'); return r ? r.textContent : ''");
  w.viewBox = () =>
    w.s.execute("const r = document.querySelector('.image-view').getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round);");
  // Waits until the view draws `colour` at its centre as a picture of the
  // given shape (the run of that colour across and down the centre), and
  // gives the last screenshot's reading when it never does.
  w.drawn = async (name, colour, width, height) => {
    const [left, top, vw, vh] = await w.viewBox();
    const cx = Math.round(left + vw / 2);
    const cy = Math.round(top + vh / 2);
    let seen;
    await until(`a ${width}×${height} picture of ${colour} in the view`, async () => {
      const img = decodePng(fs.readFileSync(await w.s.screenshot(name)));
      let across = 0;
      let down = 0;
      for (let x = left; x < left + vw; x++) if (near(img.pixel(x, cy), colour)) across++;
      for (let y = top; y < top + vh; y++) if (near(img.pixel(cx, y), colour)) down++;
      // A few pixels about the centre, most of which lie off the pixel grid's lines.
      const centre = [0, 3, 6, 9, 12].map((k) => img.pixel(cx + k, cy + k));
      seen = { centre, across, down };
      return centre.filter((p) => near(p, colour)).length >= 3 && down > 0 && Math.abs(across / down - width / height) < 0.05;
    }, 10000).catch((e) => assert.fail(`${e.message}; seen ${JSON.stringify(seen)}`));
  };
  // Starts a run from the panel and waits until it has ended. With `at`, the
  // page's clock reads that moment (epoch milliseconds) while the run button
  // is pressed, and only then: the run takes its output name from it.
  w.run = async (at) => {
    if (at === undefined) await w.s.clickCss(".run-button");
    else
      await w.s.execute(
        `const [at] = arguments;
         const Real = Date;
         window.Date = class extends Real {
           constructor(...a) {
             if (a.length) super(...a);
             else super(at);
           }
         };
         setTimeout(() => (window.Date = Real), 0);
         document.querySelector(".run-button").click();
         return null;`,
        at,
      );
    await w.s.waitFor("return document.querySelector('.run-button').dataset.running === 'true'", 3000).catch(() => null);
    await w.s.waitFor("return document.querySelector('.run-button').dataset.running === 'false'", 120000);
    assert.ok(await w.s.execute("return !!document.querySelector('.statusbar .phase.success')"), "the run did not succeed");
  };
  w.start = async () => {
    w.app = programRoot(config && ((root) => writeConfig(root, config)), { engines: true });
    w.s = await Session.open(w.app.bin);
  };
  w.stop = async () => {
    await w.s?.end();
    w.app?.remove();
    fs.rmSync(w.dir, { recursive: true, force: true });
  };
  return w;
}

describe("a picture changed on disk", () => {
  const w = session();
  before(() => w.start());
  after(() => w.stop());

  test("opened again, it shows its new pixels and size, also after another picture in between", async () => {
    const edited = w.file("edited.png", solidPng(400, 300, RED));
    await w.drop(edited);
    await w.sourceShows("edited.png 400×300");
    await w.drawn("files-edited-red", RED, 400, 300);

    fs.writeFileSync(edited, solidPng(300, 400, BLUE));
    await w.drop(edited);
    await w.sourceShows("edited.png 300×400");
    await w.drawn("files-edited-blue", BLUE, 300, 400);

    await w.drop(w.file("other.png", solidPng(400, 300, GREEN)));
    await w.sourceShows("other.png");
    await w.drawn("files-other", GREEN, 400, 300);
    fs.writeFileSync(edited, solidPng(360, 200, YELLOW));
    await w.drop(edited);
    await w.sourceShows("edited.png 360×200");
    await w.drawn("files-edited-yellow", YELLOW, 360, 200);
  });

  test("a result written over under the same name shows its own pixels beside its source", async () => {
    // Both runs take their output name from the same moment, as two runs
    // within one second do.
    const moment = Date.now();
    await w.drop(w.file("red.png", solidPng(120, 100, RED)));
    await w.sourceShows("red.png");
    await w.s.clickCss(".scale-button[data-scale='2']");
    await w.run(moment);
    assert.match(await w.result(), /：240×200/);
    const results = () => fs.readdirSync(path.join(w.app.root, "cache")).filter((f) => f.startsWith("result-"));
    const [first] = results();

    await w.drop(w.file("blue.png", solidPng(100, 120, BLUE)));
    await w.sourceShows("blue.png");
    await w.run(moment);
    assert.match(await w.result(), /：200×240/);
    assert.deepEqual(results(), [first]);
    await w.s.waitFor("return !!document.querySelector('.corner.result')");
    // Source left of the divider, result right of it: both blue now.
    const [left, top, vw, vh] = await w.viewBox();
    const img = decodePng(fs.readFileSync(await w.s.screenshot("files-result-reused")));
    const cy = Math.round(top + vh / 2);
    const cx = Math.round(left + vw / 2);
    const sides = [img.pixel(cx - 40, cy), img.pixel(cx + 40, cy)];
    assert.ok(sides.every((p) => near(p, BLUE)), `source and result at the divider: ${JSON.stringify(sides)}`);
  });
});

describe("dropped files with awkward names", () => {
  const w = session({ theme: "light", locale: "en-US" });
  before(() => w.start());
  after(() => w.stop());

  test("blanks, percent, # and ? in a name: the file opens, runs, and its result is saved beside it", async () => {
    const name = "a b%20#1?图";
    const file = w.file(`${name}.png`, solidPng(120, 100, GREEN));
    await w.drop(file);
    await w.sourceShows(`${name}.png 120×100`);
    await w.drawn("files-awkward-name", GREEN, 120, 100);
    await w.s.clickCss(".scale-button[data-scale='2']");
    await w.run();
    assert.match(await w.result(), /：240×200/);

    await w.s.clickCss(".save-button");
    await w.s.waitFor(`return ${shown(".save-dialog")}`);
    await w.s.settled();
    await w.s.clickCss(".save-confirm");
    await w.s.waitFor(`return !${shown(".save-dialog")}`);
    const saved = path.join(w.dir, `${name}_2x.png`);
    await until("the saved result", () => fs.existsSync(saved));
    const info = await invoke(w.s, "image_probe", { path: saved });
    assert.deepEqual([info.ok?.width, info.ok?.height], [240, 200], JSON.stringify(info));
  });

  test("a name that is no text: the drop overlay goes and the overlay says why", async () => {
    // A name of bytes that are no UTF-8; Node hands such a name over as bytes.
    fs.writeFileSync(Buffer.concat([Buffer.from(`${w.dir}/`), Buffer.from([0xff, 0xfe]), Buffer.from(".png")]), solidPng(8, 8, RED));
    await w.drop(`file://${w.dir}/%FF%FE.png`);
    await w.s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length > 0");
    const blocks = await w.s.execute(overlay);
    assert.equal(blocks.length, 1, JSON.stringify(blocks));
    assert.match(blocks[0], /^\[未处理的 Promise 错误\]\npath contains invalid UTF-8 characters$/);
    await w.s.waitFor(`return !${shown(".drop-overlay")}`, 3000);
    await w.s.screenshot("files-name-no-text");
  });
});
