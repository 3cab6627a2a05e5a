// A fresh program root per test: the program copied next to an `engines`
// folder, so its settings, cache and logs stay inside the temp folder.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { kavoBin } from "./webdriver.mjs";

export const enginePack = process.env.KAVO_E2E_ENGINES;

// With `engines`, the development engine pack is copied in (a private copy,
// so a test may take parts of it away).
export function programRoot(prepare, { engines = false } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "kavo-e2e-"));
  // The pack may be reached through a link; the copy must hold its files, never the link.
  if (engines) fs.cpSync(fs.realpathSync(enginePack), path.join(root, "engines"), { recursive: true });
  else fs.mkdirSync(path.join(root, "engines"));
  const bin = path.join(root, "kavo");
  fs.copyFileSync(kavoBin, bin);
  fs.chmodSync(bin, 0o755);
  if (prepare) prepare(root);
  return { root, bin, remove: () => fs.rmSync(root, { recursive: true, force: true }) };
}

// A fresh scratch folder under the temporary folder, named in lower-case
// letters and digits only (the key helper types no capitals).
export function scratchDir() {
  const dir = path.join(os.tmpdir(), `kavoe2e${crypto.randomBytes(6).toString("hex")}`);
  fs.mkdirSync(dir);
  return dir;
}

// A whole settings record in the program root: the defaults with `overrides`.
export function writeConfig(root, overrides = {}) {
  const config = {
    theme: "dark", locale: "zh-CN", windowTitle: "KAVO-无损放大工具", engineId: "realesrgan", modelId: "realesrgan-x4plus",
    scale: 4, denoise: 0,
    output: { outputMode: "source", customDir: null, nameSuffix: "_${scale}x", format: "source", jpegQuality: 90, pngCompression: 1 },
    engineAdvanced: {}, ui: { sidePanelCollapsed: false, sidePanelWidth: 320 },
    ...overrides,
  };
  fs.mkdirSync(path.join(root, "config"), { recursive: true });
  fs.writeFileSync(path.join(root, "config", "config.json"), JSON.stringify(config));
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

// An RGBA PNG of the given size, red left half and blue right half.
export function png(width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 4);
    for (let x = 0; x < width; x++) {
      const left = x < width / 2;
      row.set([left ? 220 : 30, 40, left ? 40 : 220, 255], 1 + x * 4);
    }
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A 24-bit bottom-up BMP file of the given size.
export function bmp(width, height) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) pixels.set([200, 100, 50], y * stride + x * 3);
  const head = Buffer.alloc(54);
  head.write("BM", 0, "ascii");
  head.writeUInt32LE(54 + pixels.length, 2);
  head.writeUInt32LE(54, 10);
  head.writeUInt32LE(40, 14);
  head.writeInt32LE(width, 18);
  head.writeInt32LE(height, 22);
  head.writeUInt16LE(1, 26);
  head.writeUInt16LE(24, 28);
  head.writeUInt32LE(pixels.length, 34);
  return Buffer.concat([head, pixels]);
}

// Reads an 8-bit RGB or RGBA, non-interlaced PNG (what a screenshot is);
// gives its size and the colour of one pixel.
export function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString("ascii", pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0 || (data[9] !== 6 && data[9] !== 2)) throw new Error("unsupported PNG");
      channels = data[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(data);
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? out[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 0xff;
    }
  }
  return {
    width,
    height,
    pixel: (x, y) => [...out.subarray((y * width + x) * channels, (y * width + x) * channels + 3)],
  };
}

// A PNG of one colour.
export function solidPng(width, height, [r, g, b]) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const rows = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// An RGB PNG whose pixel (x, y) has the colour `colourAt(x, y)` gives.
export function rgbPng(width, height, colourAt) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) rows.set(colourAt(x, y), y * (1 + width * 3) + 1 + x * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A valid ICC v2 display profile with ProPhoto's primaries and a gamma of
// 1.8: a wide gamut that a colour-managed view shows far from untagged sRGB.
export function wideGamutProfile() {
  const be32 = (v) => {
    const b = Buffer.alloc(4);
    b.writeInt32BE(v | 0);
    return b;
  };
  const xyz = (x, y, z) => Buffer.concat([Buffer.from("XYZ \0\0\0\0", "latin1"), ...[x, y, z].map((v) => be32(Math.round(v * 65536)))]);
  const text = "KAVO test ProPhoto";
  const desc = Buffer.concat([
    Buffer.from("desc\0\0\0\0", "latin1"), be32(text.length + 1), Buffer.from(`${text}\0`, "latin1"),
    Buffer.alloc(4 + 4 + 2 + 1 + 67), // no Unicode or ScriptCode text
  ]);
  const curve = Buffer.concat([Buffer.from("curv\0\0\0\0", "latin1"), be32(1), Buffer.from([0x01, 0xcd])]);
  const tags = [
    ["desc", desc],
    ["wtpt", xyz(0.9642, 1.0, 0.8249)],
    ["rXYZ", xyz(0.7977, 0.288, 0.0)],
    ["gXYZ", xyz(0.1352, 0.7119, 0.0)],
    ["bXYZ", xyz(0.0313, 0.0001, 0.8249)],
    ["rTRC", curve],
    ["gTRC", curve],
    ["bTRC", curve],
  ];
  const start = 128 + 4 + 12 * tags.length;
  const table = [];
  const data = [];
  let size = 0;
  for (const [sig, body] of tags) {
    table.push(Buffer.from(sig, "latin1"), be32(start + size), be32(body.length));
    const padded = Buffer.concat([body, Buffer.alloc((4 - (body.length % 4)) % 4)]);
    data.push(padded);
    size += padded.length;
  }
  const header = Buffer.alloc(128);
  header.writeUInt32BE(start + size, 0);
  header.write("kavo", 4, "latin1");
  header.writeUInt32BE(0x02100000, 8);
  header.write("mntrRGB XYZ ", 12, "latin1");
  header.write("acsp", 36, "latin1");
  header.writeUInt32BE(0x0000f6d6, 68);
  header.writeUInt32BE(0x00010000, 72);
  header.writeUInt32BE(0x0000d32d, 76);
  return Buffer.concat([header, be32(tags.length), ...table, ...data]);
}

// A baseline JPEG of one colour (8x8 blocks, no subsampling, every
// quantiser 1, only DC coefficients), with `profile` in APP2 "ICC_PROFILE"
// segments after JFIF's APP0 when given. Width and height are multiples of 8.
export function solidJpeg(width, height, [r, g, b], profile) {
  const segment = (marker, body) => {
    const head = Buffer.alloc(4);
    head.writeUInt16BE(marker, 0);
    head.writeUInt16BE(body.length + 2, 2);
    return Buffer.concat([head, body]);
  };
  const u16 = (v) => Buffer.from([v >> 8, v & 0xff]);
  const ycc = [
    0.299 * r + 0.587 * g + 0.114 * b,
    -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
    0.5 * r - 0.418688 * g - 0.081312 * b + 128,
  ].map((v) => Math.round(8 * (v - 128)));
  // DC table: categories 0..11, each a 4-bit code equal to the category;
  // AC table: end-of-block alone, the 1-bit code 0.
  const dht = Buffer.concat([
    Buffer.from([0x00, 0, 0, 0, 12, ...Array(12).fill(0)]), Buffer.from([...Array(12).keys()]),
    Buffer.from([0x10, 1, ...Array(15).fill(0)]), Buffer.from([0]),
  ]);
  const bits = [];
  const put = (value, count) => {
    for (let i = count - 1; i >= 0; i--) bits.push((value >> i) & 1);
  };
  const blocks = (width / 8) * (height / 8);
  for (let n = 0; n < blocks; n++)
    for (const dc of ycc) {
      const diff = n === 0 ? dc : 0;
      const category = diff === 0 ? 0 : Math.floor(Math.log2(Math.abs(diff))) + 1;
      put(category, 4);
      if (category) put(diff > 0 ? diff : diff + (1 << category) - 1, category);
      put(0, 1);
    }
  while (bits.length % 8) bits.push(1);
  const scan = [];
  for (let i = 0; i < bits.length; i += 8) {
    const byte = bits.slice(i, i + 8).reduce((a, v) => (a << 1) | v, 0);
    scan.push(byte);
    if (byte === 0xff) scan.push(0);
  }
  const icc = [];
  if (profile) {
    const piece = 65519;
    const count = Math.ceil(profile.length / piece);
    for (let i = 0; i < count; i++) {
      const data = profile.subarray(i * piece, (i + 1) * piece);
      icc.push(segment(0xffe2, Buffer.concat([Buffer.from("ICC_PROFILE\0", "latin1"), Buffer.from([i + 1, count]), data])));
    }
  }
  return Buffer.concat([
    Buffer.from([0xff, 0xd8]),
    segment(0xffe0, Buffer.from([0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0])),
    ...icc,
    segment(0xffdb, Buffer.from([0, ...Array(64).fill(1)])),
    segment(0xffc0, Buffer.concat([Buffer.from([8]), u16(height), u16(width), Buffer.from([3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])])),
    segment(0xffc4, dht),
    segment(0xffda, Buffer.from([3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0])),
    Buffer.from(scan),
    Buffer.from([0xff, 0xd9]),
  ]);
}

// A lossless WebP of one colour: every prefix code holds a single symbol, so
// the pixels take no bits at all. With `profile`, an extended file whose ICCP
// chunk holds it.
export function solidWebp(width, height, [r, g, b], profile) {
  const bits = [];
  const put = (value, count) => {
    for (let i = 0; i < count; i++) bits.push((value >> i) & 1);
  };
  put(width - 1, 14);
  put(height - 1, 14);
  put(0, 1); // no alpha
  put(0, 3); // version
  put(0, 1); // no transform
  put(0, 1); // no colour cache
  put(0, 1); // no meta prefix codes
  // Green, red, blue and alpha as one 8-bit symbol each, distance as one 1-bit symbol.
  for (const symbol of [g, r, b, 255]) {
    put(1, 1);
    put(0, 1);
    put(1, 1);
    put(symbol, 8);
  }
  put(0b001, 3);
  put(0, 1);
  while (bits.length % 8) bits.push(0);
  const stream = [0x2f];
  for (let i = 0; i < bits.length; i += 8) stream.push(bits.slice(i, i + 8).reduceRight((a, v) => (a << 1) | v, 0));
  const chunk = (fourcc, data) => {
    const head = Buffer.alloc(8);
    head.write(fourcc, 0, "latin1");
    head.writeUInt32LE(data.length, 4);
    return Buffer.concat([head, data, Buffer.alloc(data.length % 2)]);
  };
  const parts = [];
  if (profile) {
    const vp8x = Buffer.alloc(10);
    vp8x[0] = 0x20; // ICC profile
    vp8x.writeUIntLE(width - 1, 4, 3);
    vp8x.writeUIntLE(height - 1, 7, 3);
    parts.push(chunk("VP8X", vp8x), chunk("ICCP", profile));
  }
  parts.push(chunk("VP8L", Buffer.from(stream)));
  const body = Buffer.concat([Buffer.from("WEBP", "latin1"), ...parts]);
  const head = Buffer.alloc(8);
  head.write("RIFF", 0, "latin1");
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}
