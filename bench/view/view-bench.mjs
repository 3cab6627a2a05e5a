// Times the image view in the real window on big results: from the result's
// probe reply to the first frame painted with it, and frame times while the
// wheel zooms and while the picture is dragged (panned), at the fitted zoom
// and at 100 %. The result comes from a stand-in engine that copies a prepared
// picture, so only the page's own work is measured.
//   node view-bench.mjs SIZE...   (run by run-view-bench.sh)
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { programRoot, writeConfig } from "../../tests/e2e/fixtures.mjs";
import { Session, x11Helper, xWindow } from "../../tests/e2e/webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const sizes = process.argv.slice(2).map(Number);

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td.length > 1 << 20 ? td.subarray(0, 0) : td));
  return Buffer.concat([len, td, crc]);
}
// An RGB picture with detail everywhere (gradients and a checker), so that
// decoding and drawing do real work. Big chunks skip the CRC: decoders here
// do not check IDAT CRCs, and computing them in JS would dominate.
function picture(w, h) {
  const row = 1 + w * 3;
  const raw = Buffer.alloc(row * h);
  for (let y = 0; y < h; y++) {
    const o = y * row;
    for (let x = 0; x < w; x++) {
      const i = o + 1 + x * 3;
      const check = ((x >> 4) ^ (y >> 4)) & 1 ? 40 : 0;
      raw[i] = ((x * 255) / w + check) & 255;
      raw[i + 1] = ((y * 255) / h + check) & 255;
      raw[i + 2] = ((x ^ y) & 255);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw, { level: 1 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return { mean, p95: s[Math.floor(s.length * 0.95)], fps: 1000 / mean };
};

// In the page: N frames, each with one wheel step (alternating in and out
// around the current zoom) or one drag move; gives the frame intervals.
const wheelFrames = `const [n, done] = arguments;
  const c = document.querySelector('.image-view canvas:last-of-type');
  const r = c.getBoundingClientRect();
  const times = [];
  let i = 0;
  const step = (t) => {
    times.push(t);
    if (i >= n) return done(times.slice(1).map((v, k) => v - times[k]));
    c.dispatchEvent(new WheelEvent("wheel", { deltaY: (i >> 2) % 2 ? 100 : -100, clientX: r.left + r.width / 3, clientY: r.top + r.height / 3, bubbles: true, cancelable: true }));
    i++;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;
const panFrames = `const [n, done] = arguments;
  const c = document.querySelector('.image-view canvas:last-of-type');
  const r = c.getBoundingClientRect();
  const x0 = r.left + r.width / 2, y0 = r.top + r.height / 2;
  const ev = (type, x, y) => new MouseEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true, button: 0, buttons: 1 });
  c.dispatchEvent(ev("mousedown", x0, y0));
  const times = [];
  let i = 0;
  const step = (t) => {
    times.push(t);
    if (i >= n) {
      window.dispatchEvent(ev("mouseup", x0, y0));
      return done(times.slice(1).map((v, k) => v - times[k]));
    }
    const d = 120 * Math.sin(i / 8);
    window.dispatchEvent(ev("mousemove", x0 + d + 5, y0 + d / 2 + 5));
    i++;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

const rows = [];
for (const size of sizes) {
  const app = programRoot((root) => {
    const dir = path.join(root, "engines", "bench");
    fs.mkdirSync(path.join(dir, "models"), { recursive: true });
    fs.writeFileSync(path.join(root, "result.png"), picture(size, size));
    fs.writeFileSync(path.join(root, "source.png"), picture(size / 2, size / 2));
    fs.writeFileSync(path.join(dir, "copy"), `#!/bin/sh\ncp '${path.join(root, "result.png")}' "$2"\n`, { mode: 0o755 });
    fs.writeFileSync(
      path.join(dir, "engine.json"),
      JSON.stringify({ id: "bench", name: "Bench", models: [{ id: "copy", scales: [2] }], cli: { exe: "copy", args: ["{input}", "{output}"] } }),
    );
    writeConfig(root, { engineId: "bench", modelId: "copy", scale: 2 });
  });
  const s = await Session.open(app.bin);
  try {
    const w = xWindow(PRODUCT);
    await x11Helper([path.join(app.root, "source.png"), String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('source.png')", 60000);
    await s.waitFor("return !!document.querySelector('.image-view canvas')");
    await new Promise((r) => setTimeout(r, 1500)); // the source's own loading
    await s.execute(`window.__bench = {};
      const mo = new MutationObserver(() => {
        const b = window.__bench;
        if (!b.t0 && document.querySelector('.statusbar .result')) b.t0 = performance.now();
        if (b.t0 && !b.seen && document.querySelector('.corner.original')) {
          b.seen = true;
          requestAnimationFrame(() => requestAnimationFrame(() => (b.t1 = performance.now())));
        }
      });
      mo.observe(document.body, { subtree: true, childList: true, characterData: true });
      return null;`);
    await s.clickCss(".run-button");
    await s.waitFor("return !!window.__bench.t1", 120000);
    const shown = await s.execute("return window.__bench.t1 - window.__bench.t0");
    await new Promise((r) => setTimeout(r, 500));
    const wheel = stats(await s.executeAsync(wheelFrames, 120));
    await s.execute("return null");
    const panFit = stats(await s.executeAsync(panFrames, 120));
    // At 100 %: Ctrl+1.
    await s.keys({ type: "keyDown", value: "\uE009" }, { type: "keyDown", value: "1" }, { type: "keyUp", value: "1" }, { type: "keyUp", value: "\uE009" });
    await s.waitFor("return document.querySelector('.zoom-text').textContent === '100%'");
    await new Promise((r) => setTimeout(r, 300));
    const panActual = stats(await s.executeAsync(panFrames, 120));
    rows.push({ size, shown, wheel, panFit, panActual });
  } finally {
    await s.end();
    app.remove();
  }
}

const f = (v) => v.toFixed(1);
console.log("result   | probe reply → first frame | wheel zoom (fit) mean/p95 ms, fps | pan at fit | pan at 100 %");
for (const r of rows)
  console.log(
    `${r.size}²`.padEnd(9) +
      `| ${f(r.shown)} ms`.padEnd(28) +
      `| ${f(r.wheel.mean)}/${f(r.wheel.p95)} ms, ${f(r.wheel.fps)} fps`.padEnd(36) +
      `| ${f(r.panFit.mean)}/${f(r.panFit.p95)}, ${f(r.panFit.fps)} fps`.padEnd(26) +
      `| ${f(r.panActual.mean)}/${f(r.panActual.p95)}, ${f(r.panActual.fps)} fps`,
  );
