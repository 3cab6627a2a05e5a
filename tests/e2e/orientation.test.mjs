// End-to-end: pictures whose EXIF block says they are turned. A camera's
// JPEG is shown upright by the web view, so it is measured, upscaled and
// compared upright too; the EXIF chunks of PNG and WebP files are not
// honoured by the view, so those pictures stay as stored everywhere.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, before, describe, test } from "node:test";
import { chunk, decodePng, programRoot, scratchDir, writeConfig } from "./fixtures.mjs";
import { kavoBin, Session, x11Helper, xWindow } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const RED = [220, 30, 30];
const GREEN = [30, 200, 30];
const BLUE = [30, 30, 220];
const YELLOW = [230, 230, 30];
const near = (a, b, d = 40) => a.every((v, i) => Math.abs(v - b[i]) <= d);

// The stored picture: 200×100, red and green above, blue and yellow below;
// large enough that the fitted view stays below the pixel grid's zoom.
const STORED = { width: 200, height: 100, quadrants: [RED, GREEN, BLUE, YELLOW] };
// Turned a quarter right (EXIF value 6), as a photo viewer shows it:
// 100×200, blue and red above, yellow and green below.
const SHOWN_TURNED = { width: 100, height: 200, quadrants: [BLUE, RED, YELLOW, GREEN] };


// An RGB PNG of the stored picture; `extra` chunks go before the image data.
function storedPng(extra = []) {
  const { width, height, quadrants } = STORED;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set(quadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    ...extra.map(([type, data]) => chunk(type, data)),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// The TIFF block of an EXIF record whose only entry is Orientation = 6.
const TURNED_RIGHT = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);

// A JPEG with the APP1 segment a camera writes, right after its start marker.
function withExifSegment(jpeg) {
  const payload = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), TURNED_RIGHT]);
  const head = Buffer.from([0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), head, payload, jpeg.subarray(2)]);
}

// A simple lossless WebP rewritten in the extended form with an EXIF chunk.
function withExifChunk(webp) {
  const riffChunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "ascii");
    head.writeUInt32LE(data.length, 4);
    return Buffer.concat([head, data, Buffer.alloc(data.length % 2)]);
  };
  const vp8x = Buffer.alloc(10);
  vp8x[0] = 0x08; // an EXIF chunk follows
  vp8x.writeUIntLE(STORED.width - 1, 4, 3);
  vp8x.writeUIntLE(STORED.height - 1, 7, 3);
  const body = Buffer.concat([Buffer.from("WEBP"), riffChunk("VP8X", vp8x), webp.subarray(12), riffChunk("EXIF", TURNED_RIGHT)]);
  const head = Buffer.alloc(8);
  head.write("RIFF", 0, "ascii");
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}

describe("pictures with an EXIF orientation", () => {
  let app;
  let s;
  const dir = scratchDir();
  const files = {};

  // The program's own writer makes the JPEG and the WebP from the PNG.
  const encode = (format) => {
    const src = path.join(dir, "stored.png");
    const dest = path.join(dir, `stored.${format}`);
    const req = { src, dest, format, quality: 100, pngCompression: 1 };
    execFileSync(path.join(path.dirname(kavoBin), "kavo-cmd"), ["--root", app.root, "save_result", JSON.stringify({ req })]);
    return fs.readFileSync(dest);
  };

  before(async () => {
    app = programRoot((root) => writeConfig(root, { engineId: "waifu2x", modelId: "cunet", scale: 2 }), { engines: true });
    fs.writeFileSync(path.join(dir, "stored.png"), storedPng());
    const write = (name, bytes) => {
      files[name] = path.join(dir, name);
      fs.writeFileSync(files[name], bytes);
    };
    write("camera.jpg", withExifSegment(encode("jpg")));
    write("exifchunk.png", storedPng([["eXIf", TURNED_RIGHT]]));
    write("exifchunk.webp", withExifChunk(encode("webp")));
    s = await Session.open(app.bin);
  });
  after(async () => {
    await s?.end();
    app?.remove();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const drop = async (p) => {
    const w = xWindow(PRODUCT);
    await x11Helper([p, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor(`return document.querySelector('.statusbar .source').textContent.includes(${JSON.stringify(path.basename(p))})`);
  };
  const shot = async (name) => decodePng(fs.readFileSync(await s.screenshot(name)));
  // Where a picture of this shape lies on the screen when it is fitted into
  // the view and centred: its left, top and screen pixels per picture pixel.
  const fittedRect = async ({ width, height }) => {
    const [left, top, w, h] = await s.execute(
      "const r = document.querySelector('.image-view').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];",
    );
    const scale = Math.min(w / width, h / height);
    return { x: left + (w - width * scale) / 2, y: top + (h - height * scale) / 2, scale, width, height };
  };
  // The screen point of a fraction of the picture's width and height.
  const at = (rect, fx, fy) => [Math.round(rect.x + fx * rect.width * rect.scale), Math.round(rect.y + fy * rect.height * rect.scale)];
  // The colours at the middles of the four quadrants: top left, top right, bottom left, bottom right.
  const quadrants = (img, rect) =>
    [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]].map(([fx, fy]) => img.pixel(...at(rect, fx, fy)));
  const assertQuadrants = (img, rect, want, what) =>
    quadrants(img, rect).forEach((c, i) => assert.ok(near(c, want[i]), `${what}: quadrant ${i} is ${c}, not ${want[i]}`));

  test("a camera's turned JPEG is shown, measured, upscaled and compared upright", async () => {
    await drop(files["camera.jpg"]);
    assert.match(await s.text(".statusbar .source"), /100×200/);
    const rect = await fittedRect(SHOWN_TURNED);
    const source = await shot("orientation-jpeg-source");
    assertQuadrants(source, rect, SHOWN_TURNED.quadrants, "the source");
    // Beside the picture the view's background shows: it is drawn no wider than it is.
    const beside = source.pixel(Math.round(rect.x - 12), Math.round(rect.y + rect.height * rect.scale * 0.25));
    assert.ok(!near(beside, BLUE, 60), `left of the picture: ${beside}`);

    await s.clickCss(".scale-button[data-scale='2']");
    await s.clickCss(".run-button");
    await s.waitFor("return !!document.querySelector('.statusbar .phase.success')", 120000);
    await s.waitFor("return !!document.querySelector('.corner.original') && !!document.querySelector('.corner.result.vertical')");
    assert.match(await s.text(".statusbar .result"), /200×400/);
    // Compared across the divider in the middle: the source's left half
    // and the result's right half make the one picture as shown.
    assertQuadrants(await shot("orientation-jpeg-compare"), rect, SHOWN_TURNED.quadrants, "source | result");

    await s.clickCss(".zoom-controls .compare");
    await s.waitFor("return !document.querySelector('.corner.original')");
    const result = await shot("orientation-jpeg-result");
    assertQuadrants(result, rect, SHOWN_TURNED.quadrants, "the result");
    // Pixel for pixel, the result is the source enlarged: every screen pixel
    // clear of the quadrants' edges has the same colour in both.
    const margin = 3 * rect.scale;
    const [x0, y0] = at(rect, 0, 0);
    const [x1, y1] = at(rect, 1, 1);
    const [xm, ym] = at(rect, 0.5, 0.5);
    let compared = 0;
    for (let y = y0 + margin; y < y1 - margin; y += 2)
      for (let x = x0 + margin; x < x1 - margin; x += 2) {
        if (Math.abs(x - xm) < margin || Math.abs(y - ym) < margin) continue;
        const a = source.pixel(Math.round(x), Math.round(y));
        const b = result.pixel(Math.round(x), Math.round(y));
        assert.ok(near(a, b), `at ${Math.round(x)},${Math.round(y)}: source ${a}, result ${b}`);
        compared++;
      }
    assert.ok(compared > 1000, `${compared} pixels compared`);
    await s.clickCss(".zoom-controls .compare");
  });

  for (const name of ["exifchunk.png", "exifchunk.webp"])
    test(`${name.split(".")[1].toUpperCase()}'s EXIF chunk is not honoured by the view, and the size agrees`, async () => {
      await drop(files[name]);
      assert.match(await s.text(".statusbar .source"), /200×100/);
      assertQuadrants(await shot(`orientation-${name.replace(".", "-")}`), await fittedRect(STORED), STORED.quadrants, name);
    });
});
