// End-to-end: the image view in the real window: comparing a real result
// with its source across the divider, the two sides of a colour-managed
// source shown alike, and zooming down to single pixels.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { decodePng, programRoot, scratchDir, solidJpeg, solidPng, solidWebp, wideGamutProfile } from "./fixtures.mjs";
import { Session, x11Helper, xWindow } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const CTRL = "\uE009";
const GREEN = [0, 160, 0];
const BRAND = [59, 130, 246];
const near = (a, b, d = 24) => a.every((v, i) => Math.abs(v - b[i]) <= d);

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

  before(async () => {
    app = programRoot(undefined, { engines: true });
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
});
