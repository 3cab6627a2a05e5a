// End-to-end: the image view in the real window: comparing a real result
// with its source across the divider, the two sides of a colour-managed
// source shown alike, zooming down to single pixels, a result's fine detail
// kept while comparing, pictures overtaken while they load, and a picture
// that fails to load.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { decodePng, programRoot, rgbPng, scratchDir, solidJpeg, solidPng, solidWebp, wideGamutProfile } from "./fixtures.mjs";
import { Session, until, x11Helper, xWindow } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const CTRL = "\uE009";
const GREEN = [0, 160, 0];
const BRAND = [59, 130, 246];
const near = (a, b, d = 24) => a.every((v, i) => Math.abs(v - b[i]) <= d);
const shownOptions = "[...document.querySelectorAll('.n-base-select-option')].filter((o) => o.getClientRects().length > 0)";

// The windows on the screen, named or not (a message box has no title).
function shownWindows() {
  const ids = execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" }).match(/^\s+0x[0-9a-f]+/gm) ?? [];
  return ids.map((id) => id.trim()).filter((id) => {
    try {
      return execFileSync("xwininfo", ["-id", id], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).includes("IsViewable");
    } catch {
      return false; // gone meanwhile
    }
  });
}

// A picture of fine detail: every pixel its own colour, unlike its neighbours.
const DETAIL = 2048;
const noise = (x, y) => {
  const h = Math.imul((x * 73856093) ^ (y * 19349663), 0x9e3779b1) >>> 0;
  return [h >>> 24, (h >>> 16) & 255, (h >>> 8) & 255];
};
// An engine of the manifest kind whose result is the picture lying beside
// it: a result known to the pixel, made in no time.
function copyEngine(root, result) {
  const dir = path.join(root, "engines", "copy");
  fs.mkdirSync(path.join(dir, "models"), { recursive: true });
  fs.writeFileSync(
    path.join(dir, "engine.json"),
    JSON.stringify({ id: "copy", name: "Copy", models: [{ id: "m", name: "Copy M", scales: [2] }], cli: { exe: "copy-engine", args: ["-i", "{input}", "-o", "{output}"] } }),
  );
  fs.writeFileSync(path.join(dir, "copy-engine"), '#!/bin/sh\nwhile [ "$1" != -o ]; do shift; done\nexec cp result.png "$2"\n', { mode: 0o755 });
  fs.writeFileSync(path.join(dir, "result.png"), result);
}

describe("the image view", () => {
  let app;
  let s;
  const dir = scratchDir();
  const file = (name, bytes) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, bytes);
    return p;
  };
  const drop = async (p) => {
    const w = xWindow(PRODUCT);
    await x11Helper([p, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor(`return document.querySelector('.statusbar .source').textContent.includes(${JSON.stringify(path.basename(p))})`);
  };
  const shot = async (name) => decodePng(fs.readFileSync(await s.screenshot(name)));
  // The view's box in page pixels.
  const viewBox = () =>
    s.execute("const r = document.querySelector('.image-view').getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round);");
  // Columns (or rows) of a screenshot line whose colour is the divider's.
  const dividerAt = (img, { row, column }) => {
    const hits = [];
    if (row !== undefined) for (let x = 0; x < img.width; x++) near(img.pixel(x, row), BRAND) && hits.push(x);
    else for (let y = 0; y < img.height; y++) near(img.pixel(column, y), BRAND) && hits.push(y);
    return hits;
  };
  const ctrlKey = (key) =>
    s.keys({ type: "keyDown", value: CTRL }, { type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "keyUp", value: CTRL });
  const zoomText = () => s.execute("return document.querySelector('.zoom-text').textContent");
  const chooseEngine = async (label) => {
    await s.clickCss(".engine-select");
    await s.waitFor(`return ${shownOptions}.length > 0`);
    await s.settled();
    await s.clickText(".n-base-select-option", label);
    await s.waitFor("return ![...document.querySelectorAll('.n-base-select-menu')].some((m) => m.getClientRects().length > 0)");
  };

  // The page's picture loads whose address holds `marker` wait until let go,
  // as a big picture on a slow disk would.
  const hold = (marker) =>
    s.execute(
      `const marker = arguments[0];
       const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
       window.__held = { src, loads: [], settled: 0 };
       Object.defineProperty(HTMLImageElement.prototype, "src", {
         configurable: true,
         get: src.get,
         set(url) {
           if (String(url).includes(marker)) window.__held.loads.push([this, url]);
           else src.set.call(this, url);
         },
       });
       return null;`,
      marker,
    );
  const letGo = () =>
    s.execute(`const h = window.__held;
      Object.defineProperty(HTMLImageElement.prototype, "src", h.src);
      for (const [img, url] of h.loads) {
        for (const type of ["load", "error"]) img.addEventListener(type, () => h.settled++);
        h.src.set.call(img, url);
      }
      return null;`);

  before(async () => {
    app = programRoot((root) => copyEngine(root, rgbPng(DETAIL, DETAIL, noise)), { engines: true });
    s = await Session.open(app.bin);
  });
  after(async () => {
    await s?.end();
    app?.remove();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("a real result is compared with its source across a divider that can be dragged, turned and reset", async () => {
    await drop(file("green.png", solidPng(24, 20, GREEN)));
    await s.clickCss(".scale-button[data-scale='2']");
    await s.clickCss(".run-button");
    await s.waitFor("return !!document.querySelector('.statusbar .phase.success')", 120000);
    await s.waitFor("return !!document.querySelector('.corner.original') && !!document.querySelector('.corner.result.vertical')");
    const [left, top, width, height] = await viewBox();
    const row = top + 40;
    let img = await shot("view-compare");
    const middle = left + width / 2;
    const line = dividerAt(img, { row });
    assert.ok(line.length > 0 && line.every((x) => Math.abs(x - middle) <= 3), `divider at ${line} (view ${left}+${width})`);

    // Dragged by its strip to a quarter of the view, it stays there.
    await s.drag(Math.round(middle), top + height / 2, Math.round(left + width / 4), top + height / 2);
    img = await shot("view-compare-dragged");
    const moved = dividerAt(img, { row });
    assert.ok(moved.length > 0 && moved.every((x) => Math.abs(x - (left + width / 4)) <= 3), `dragged divider at ${moved}`);

    // When the last moves of a drag never reach the page (a busy one merges
    // them), the divider still ends where the pointer was let go.
    await s.execute(
      `const [x0, x1, x2, y] = arguments;
       const at = (type, x) => new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: type === "mouseup" ? 0 : 1 });
       document.elementFromPoint(x0, y).dispatchEvent(at("mousedown", x0));
       window.dispatchEvent(at("mousemove", x1));
       window.dispatchEvent(at("mouseup", x2));
       return null;`,
      Math.round(left + width / 4), Math.round(left + width / 4 + 30), Math.round(left + width / 2 + 40), top + height / 2,
    );
    img = await shot("view-compare-released");
    const released = dividerAt(img, { row });
    assert.ok(released.length > 0 && released.every((x) => Math.abs(x - (left + width / 2 + 40)) <= 3), `released divider at ${released}`);
    await s.drag(Math.round(left + width / 2 + 40), top + height / 2, Math.round(left + width / 4), top + height / 2);

    // Turned, it runs across at the same fraction of the view's height.
    await s.clickCss(".zoom-controls .orientation");
    await s.waitFor("return !!document.querySelector('.corner.result.horizontal')");
    img = await shot("view-compare-horizontal");
    // A column clear of the handle in the middle and the controls in the corner.
    const column = Math.round(left + width * 0.75);
    const across = dividerAt(img, { column });
    assert.ok(across.length > 0 && across.every((y) => Math.abs(y - (top + height / 4)) <= 3), `horizontal divider at ${across}`);

    await s.clickCss(".zoom-controls .reset-divider");
    img = await shot("view-compare-reset");
    const reset = dividerAt(img, { column });
    assert.ok(reset.length > 0 && reset.every((y) => Math.abs(y - (top + height / 2)) <= 3), `reset divider at ${reset}`);

    // The compare button turns comparing off (the result alone) and on again.
    await s.clickCss(".zoom-controls .compare");
    await s.waitFor("return !document.querySelector('.corner.original')");
    img = await shot("view-result-alone");
    assert.deepEqual(dividerAt(img, { column }), []);
    await s.clickCss(".zoom-controls .compare");
    await s.waitFor("return !!document.querySelector('.corner.original')");
  });

  test("a picture with a wide-gamut colour profile shows the same colour on the source and the result side", async () => {
    const stored = [120, 80, 60];
    // The view manages a JPEG's profile and leaves a WebP's unused: either
    // way the result must be shown as its source is.
    const cases = [
      { name: "prophoto.jpg", bytes: solidJpeg(96, 72, stored, wideGamutProfile()), managed: true },
      { name: "prophoto.webp", bytes: solidWebp(96, 72, stored, wideGamutProfile()), managed: false },
    ];
    for (const c of cases) {
      await drop(file(c.name, c.bytes));
      await s.waitFor("return !document.querySelector('.corner.original')");
      await s.clickCss(".scale-button[data-scale='2']");
      await s.clickCss(".run-button");
      await s.waitFor("return !!document.querySelector('.statusbar .phase.success')", 120000);
      await s.waitFor("return !!document.querySelector('.corner.original') && !!document.querySelector('.corner.result')");
      await ctrlKey("1");
      await s.waitFor("return document.querySelector('.zoom-text').textContent === '100%'");
      const [left, top, width, height] = await viewBox();
      const img = await shot(`view-profile-${c.name}`);
      // Before and after the divider in the middle, whichever way it runs,
      // and clear of its handle.
      const cx = Math.round(left + width / 2);
      const cy = Math.round(top + height / 2);
      const source = img.pixel(cx - 30, cy - 40);
      const result = img.pixel(cx + 30, cy + 40);
      // A managed source is shown far from the numbers stored in it.
      assert.equal(!near(source, stored, 20), c.managed, `${c.name}: source shown as ${source}`);
      assert.ok(near(result, source, 6), `${c.name}: source shown as ${source}, its result as ${result}`);
    }
  });

  test("the wheel and Ctrl+= zoom past 600 % where the pixel grid shows; Ctrl+0 fits, Ctrl+1 is 100 %", async () => {
    await drop(file("plain.png", solidPng(200, 150, GREEN)));
    const [left, top, width, height] = await viewBox();
    const fitted = await zoomText();
    const fittedPercent = parseInt(fitted, 10);
    assert.ok(fittedPercent < 600 && fittedPercent > 400, fitted);
    const cy = Math.round(top + height / 2);
    // A line through the picture: one colour without the grid.
    const colours = (img) => {
      const seen = new Set();
      for (let x = left + width / 2 - 120; x < left + width / 2 + 120; x++) seen.add(img.pixel(Math.round(x), cy).join());
      return seen.size;
    };
    assert.equal(colours(await shot("view-fitted")), 1);

    await s.execute(`const c = document.querySelector('.image-view canvas');
      const r = c.getBoundingClientRect();
      c.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
      return null;`);
    await s.waitFor(`return parseInt(document.querySelector('.zoom-text').textContent, 10) > ${fittedPercent}`);
    await ctrlKey("=");
    await s.waitFor("return parseInt(document.querySelector('.zoom-text').textContent, 10) >= 600");
    const zoomed = await shot("view-grid");
    assert.ok(colours(zoomed) >= 2, "the grid's lines cross the picture");
    // The lines repeat with the zoom, one image pixel apart: a column on a
    // vertical line differs from the picture's colour all the way down.
    const x0 = Math.round(left + width / 2 - 120);
    const count = new Map();
    for (let x = x0; x < x0 + 240; x++)
      for (let y = cy - 20; y < cy + 20; y++) {
        const k = zoomed.pixel(x, y).join();
        count.set(k, (count.get(k) ?? 0) + 1);
      }
    const base = [...count].sort((a, b) => b[1] - a[1])[0][0];
    const lines = [];
    for (let x = x0; x < x0 + 240; x++) {
      let differing = 0;
      for (let y = cy - 20; y < cy + 20; y++) if (zoomed.pixel(x, y).join() !== base) differing++;
      if (differing > 30) lines.push(x);
    }
    // A line between two screen pixels tints both: one line per run of columns.
    const centres = [];
    for (const x of lines) {
      const last = centres.at(-1);
      if (last && x - last.end === 1) last.end = x;
      else centres.push({ start: x, end: x });
    }
    const at = centres.map((c) => (c.start + c.end) / 2);
    const scale = parseInt(await zoomText(), 10) / 100;
    const gaps = at.slice(1).map((x, i) => x - at[i]);
    const mean = (at.at(-1) - at[0]) / gaps.length;
    assert.ok(gaps.length >= 20 && Math.abs(mean - scale) < 0.2 && gaps.every((g) => Math.abs(g - scale) <= 1), `grid gaps ${gaps} at scale ${scale}`);

    await ctrlKey("0");
    await s.waitFor(`return document.querySelector('.zoom-text').textContent === ${JSON.stringify(fitted)}`);
    await ctrlKey("1");
    await s.waitFor("return document.querySelector('.zoom-text').textContent === '100%'");
    await s.screenshot("view-actual");
  });

  test("the result beside the divider is as sharp as the result alone, and at 100 % it is the result's own pixels", async () => {
    await chooseEngine("Copy");
    await drop(file("grey.png", solidPng(DETAIL / 2, DETAIL / 2, [128, 128, 128])));
    await s.clickCss(".run-button");
    await s.waitFor("return !!document.querySelector('.statusbar .phase.success')", 60000);
    await s.waitFor("return !!document.querySelector('.corner.original')");
    // The pointer off the buttons just clicked, so that no tooltip covers the
    // view; it goes by the title bar, as a move to where it last was is no move.
    const rest = async () => {
      await s.hover(".titlebar");
      await s.hover(".statusbar");
    };
    // Down the view: the earlier turn may have left the divider across.
    if (await s.execute("return !!document.querySelector('.corner.result.horizontal')")) await s.clickCss(".zoom-controls .orientation");
    await rest();
    await s.waitFor("return !!document.querySelector('.corner.result.vertical')");
    const result = decodePng(fs.readFileSync(path.join(app.root, "engines", "copy", "result.png")));
    const [left, top, width, height] = await viewBox();
    // The view right of the divider, clear of its handle, the corner label and the edges.
    const beside = [];
    for (let y = top + 40; y < top + height - 10; y++) for (let x = left + width / 2 + 20; x < left + width - 10; x++) beside.push([x, y]);
    const differing = (img, expected, by = 0) => beside.filter(([x, y]) => !near(img.pixel(x, y), expected(x, y), by)).length;
    const compare = async (on) => {
      await s.clickCss(".zoom-controls .compare");
      await s.waitFor(`return ${on ? "!!" : "!"}document.querySelector('.corner.original')`);
      await rest();
    };
    for (const theme of ["dark", "light"]) {
      await ctrlKey("0");
      await s.waitFor("return document.querySelector('.zoom-text').textContent !== '100%'");
      const fitted = await shot(`view-detail-fit-${theme}`);
      await compare(false);
      const alone = await shot(`view-detail-alone-${theme}`);
      await compare(true);
      // A cropped picture is filtered from other starting points: a step of rounding apart.
      assert.equal(differing(fitted, (x, y) => alone.pixel(x, y), 1), 0, `fitted in the ${theme} theme: the result beside the divider differs from the result alone`);

      // At 100 % the picture is centred on whole pixels (the view's sides are even).
      await ctrlKey("1");
      await s.waitFor("return document.querySelector('.zoom-text').textContent === '100%'");
      const actual = await shot(`view-detail-actual-${theme}`);
      const [ox, oy] = [left + (width - DETAIL) / 2, top + (height - DETAIL) / 2];
      assert.ok(Number.isInteger(ox) && Number.isInteger(oy), `picture at ${ox}, ${oy}`);
      assert.equal(differing(actual, (x, y) => result.pixel(x - ox, y - oy)), 0, `at 100 % in the ${theme} theme: the result beside the divider is not the result's own pixels`);
      await s.clickCss(".titlebar button.theme");
      await rest();
    }
  });

  test("a picture overtaken while it loads never reports its failure: the newer one is shown, without a message", async () => {
    await chooseEngine("Copy");
    const newestResult = () => {
      const cache = path.join(app.root, "cache");
      const files = fs.readdirSync(cache).filter((f) => /^result-.*\.png$/.test(f));
      return path.join(cache, files.sort((a, b) => fs.statSync(path.join(cache, b)).mtimeMs - fs.statSync(path.join(cache, a)).mtimeMs)[0]);
    };
    const cases = [
      {
        what: "a source",
        marker: "slowsource",
        begin: async () => drop(file("slowsource.png", solidPng(64, 48, [200, 60, 60]))),
        gone: () => path.join(dir, "slowsource.png"),
      },
      {
        what: "a result",
        marker: "result-",
        begin: async () => {
          await drop(file("base.png", solidPng(DETAIL / 2, DETAIL / 2, [128, 128, 128])));
          await s.clickCss(".run-button");
          await s.waitFor("return !!document.querySelector('.statusbar .phase.success')", 60000);
        },
        gone: newestResult,
      },
    ];
    for (const [i, c] of cases.entries()) {
      await hold(c.marker);
      await c.begin();
      await s.waitFor("return window.__held.loads.length === 1");
      const before = shownWindows();
      // A newer picture is opened, and the overtaken one's file goes away,
      // so that its load fails once let go.
      await drop(file(`newer${i}.png`, solidPng(400, 300, GREEN)));
      fs.rmSync(c.gone());
      await letGo();
      await s.waitFor("return window.__held.settled === 1");
      await new Promise((r) => setTimeout(r, 1500));
      const img = await shot(`view-overtaken-${i}`);
      assert.deepEqual(await s.execute("return [...document.querySelectorAll('pre.kavo-error-overlay')].map((p) => p.textContent)"), [], c.what);
      assert.deepEqual(shownWindows().filter((w) => !before.includes(w)), [], `${c.what}: a message box came up`);
      const [left, top, width, height] = await viewBox();
      assert.ok(near(img.pixel(left + width / 2, top + height / 2), GREEN), `${c.what}: ${img.pixel(left + width / 2, top + height / 2)} in the middle of the view`);
      assert.equal(await s.execute("return !!document.querySelector('.corner.original')"), false, c.what);
    }
  });

  test("a picture that fails to load once opened leaves nothing of the last one under its name, and the overlay says why", async () => {
    const RED = [200, 60, 60];
    const middleRow = async (img) => {
      const [left, top, width, height] = await viewBox();
      const y = Math.round(top + height / 2);
      return Array.from({ length: width }, (_, x) => img.pixel(left + x, y));
    };
    await drop(file("shown.png", solidPng(400, 300, RED)));
    await s.waitFor("return !document.querySelector('.image-view.empty')");
    let row = [];
    await until("the first picture in the view", async () => (row = await middleRow(await shot("view-failed-first"))).some((p) => near(p, RED)));
    const firstZoom = await zoomText();

    // Its probe passes; the file is gone before the page has loaded it.
    await hold("vanishing");
    await drop(file("vanishing.png", solidPng(300, 400, GREEN)));
    await s.waitFor("return window.__held.loads.length === 1");
    fs.rmSync(path.join(dir, "vanishing.png"));
    await letGo();
    await s.waitFor("return window.__held.settled === 1");
    await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length > 0");
    const blocks = await s.execute("return [...document.querySelectorAll('pre.kavo-error-overlay')].map((p) => p.textContent)");
    assert.equal(blocks.length, 1, JSON.stringify(blocks));
    assert.match(blocks[0], /\nimage load failed\n/);
    await s.clickCss("pre.kavo-error-overlay input.kavo-error-close");
    await s.waitFor("return !document.querySelector('pre.kavo-error-overlay')");

    assert.match(await s.execute("return document.querySelector('.statusbar .source').textContent"), /vanishing\.png/);
    row = await middleRow(await shot("view-failed-load"));
    const old = row.filter((p) => near(p, RED)).length;
    assert.equal(old, 0, `${old} pixels of the last picture across the view's middle`);
    // Nor does the zoom stay the last picture's fit: this one is turned the other way.
    assert.notEqual(await zoomText(), firstZoom);
  });
});
