// End-to-end: a long session in the real window. Twenty pictures in a row are
// opened, upscaled by the real engine, compared across the divider and saved;
// afterwards the program holds no more than it did after the first round.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { decodePng, programRoot, scratchDir, solidPng, writeConfig } from "./fixtures.mjs";
import { Session, childProcesses, pageProcess, programPid, until, x11Helper, xWindow } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const ROUNDS = 20;
const BRAND = [59, 130, 246];
const near = (a, b, d = 24) => a.every((v, i) => Math.abs(v - b[i]) <= d);
const MiB = 1024 * 1024;

// What /proc tells about one process.
function proc(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
  return { rssBytes: field("VmRSS") * 1024, threads: field("Threads"), fds: fs.readdirSync(`/proc/${pid}/fd`).length };
}

describe("a long session", () => {
  let app;
  let s;
  let stored;
  // waifu2x at 2x: the quickest real run for a small picture.
  const settings = { engineId: "waifu2x", modelId: "cunet", scale: 2 };
  const dir = scratchDir();

  before(async () => {
    app = programRoot((root) => writeConfig(root, settings), { engines: true });
    stored = JSON.parse(fs.readFileSync(path.join(app.root, "config", "config.json"), "utf8"));
    s = await Session.open(app.bin);
    await s.clickCss(".advanced-section .n-collapse-item__header-main");
  });
  after(async () => {
    await s?.end();
    app?.remove();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const viewBox = () =>
    s.execute("const r = document.querySelector('.image-view').getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round);");
  const dividerColumns = (img, row) => {
    const hits = [];
    for (let x = 0; x < img.width; x++) if (near(img.pixel(x, row), BRAND, 32)) hits.push(x);
    return hits;
  };

  // The page's process collects garbage when its script allocates, not on a
  // clock; a burst of short-lived arrays makes it collect, and the moment after
  // gives its allocator time to hand the freed pages back.
  const collected = async () => {
    await s.execute("for (let i = 0; i < 64; i++) new Array(1 << 20).fill(i); return null;");
    await new Promise((r) => setTimeout(r, 2000));
  };
  // What the page shows. Left out: the kit's passing overlays, which come and
  // go with the pointer and the timing (a save's notice; the tooltip's
  // popover, whose container stays once it has shown), and the style sheets
  // the kit adds the first time a component of a kind appears.
  const pageHolds = () =>
    s.execute(`return {
      elements: [...document.body.getElementsByTagName("*")].filter((e) => !e.closest(".n-message-container, .v-binder-follower-container")).length,
      canvases: document.getElementsByTagName("canvas").length,
    }`);

  const threads = (i) => `${(i % 4) + 1}:2:2`;

  // One round as a person does it: open, run, compare, save.
  async function round(i) {
    const name = `soak-${String(i).padStart(2, "0")}`;
    const source = path.join(dir, `${name}.png`);
    // A different colour each round, so a stale picture would show.
    const colour = [20 + (i % 20) * 10, 200 - (i % 20) * 8, 90];
    fs.writeFileSync(source, solidPng(24, 20, colour));
    const w = xWindow(PRODUCT);
    await x11Helper([source, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor(`return document.querySelector('.statusbar .source').textContent.includes(${JSON.stringify(name)})`);

    // The scale alternates between 2x and 1x, and each round stores a setting:
    // the engine's thread counts, typed into the expert field.
    const scale = i % 2 ? 2 : 1;
    await s.clickCss(`.scale-button[data-scale='${scale}']`);
    await s.type(".param-block[data-key='threads'] input", threads(i));
    await s.clickCss(".run-button");
    await s.waitFor("return document.querySelector('.run-button').dataset.running === 'false' && !!document.querySelector('.statusbar .phase')", 120000);
    assert.equal(await s.execute("return document.querySelector('.statusbar .phase').className"), "phase success", `round ${i}`);
    await s.waitFor("return !!document.querySelector('.corner.original') && !!document.querySelector('.corner.result')");

    // Compared: each new result puts the divider back in the middle; dragged
    // to a new place each round, it is drawn there with the source on its
    // left and the result on its right.
    const [left, top, width, height] = await viewBox();
    const middle = Math.round(left + width / 2);
    const x = Math.round(left + width * (0.3 + (i % 5) * 0.1));
    const y = top + Math.round(height / 2);
    await s.drag(middle, y, x, y);
    const img = decodePng(fs.readFileSync(await s.screenshot(name)));
    const line = dividerColumns(img, top + 40);
    assert.ok(line.length > 0 && line.every((c) => Math.abs(c - x) <= 3), `round ${i}: divider at ${line}, dragged to ${x}`);
    for (const side of [x - 40, x + 40])
      assert.ok(near(img.pixel(side, y + 60), colour, 40), `round ${i}: ${img.pixel(side, y + 60)} at ${side} for ${colour}`);

    await s.clickCss(".save-button");
    await s.waitFor("return [...document.querySelectorAll('.save-dialog')].some((e) => e.getClientRects().length > 0)");
    const target = path.join(dir, `${name}_${scale}x.png`);
    await s.waitFor(`return document.querySelector('.save-target').textContent.endsWith(${JSON.stringify(target)})`);
    await s.clickCss(".save-confirm");
    await s.waitFor("return ![...document.querySelectorAll('.save-dialog')].some((e) => e.getClientRects().length > 0)");
    const saved = decodePng(fs.readFileSync(target));
    assert.deepEqual([saved.width, saved.height], [24 * scale, 20 * scale], `round ${i}`);
    assert.ok(near(saved.pixel(12, 10), colour, 12), `round ${i}: saved colour ${saved.pixel(12, 10)} for ${colour}`);
  }

  test("twenty pictures opened, upscaled, compared and saved leave the program as it was after the first", async () => {
    const pid = programPid(app.bin);
    assert.ok(pid, "the program's process");
    await round(1);
    await collected();
    const start = proc(pid);
    const page = proc(pageProcess(pid).pid);
    const pageStart = await pageHolds();
    for (let i = 2; i <= ROUNDS; i++) await round(i);

    // No engine left behind: only the web engine's own helpers remain.
    const left = childProcesses(pid).filter((c) => !c.name.startsWith("WebKit"));
    assert.deepEqual(left, []);
    // Command tasks are threads of their own that end just after their reply;
    // GLib's worker pool grows and shrinks by itself.
    const settled = () => {
      const now = proc(pid);
      return now.fds <= start.fds && now.threads <= start.threads + 2 && now;
    };
    await collected();
    const end = (await until("threads and descriptors back down", settled).catch(() => null)) ?? proc(pid);
    const pageEnd = proc(pageProcess(pid).pid);
    const figures = `program ${JSON.stringify(start)} → ${JSON.stringify(end)}; page ${JSON.stringify(page)} → ${JSON.stringify(pageEnd)}`;
    console.log(figures);
    assert.ok(end.fds <= start.fds, figures);
    assert.ok(end.threads <= start.threads + 2, figures);
    assert.ok(end.rssBytes - start.rssBytes < 16 * MiB, figures);
    // The page keeps no more than it had after the first round: no more
    // elements, the same canvases. Its process's resident size is not flat
    // here: with software GL it grows by 3.5-6 MiB a round even after a
    // collection (no element, canvas or picture of the page is kept), so the
    // bound only catches a gross leak of more than 8 MiB a round.
    const pageEndHolds = await pageHolds();
    const held = `page held ${JSON.stringify(pageStart)} → ${JSON.stringify(pageEndHolds)}`;
    console.log(held);
    assert.ok(pageEndHolds.elements <= pageStart.elements && pageEndHolds.canvases === pageStart.canvases, held);
    assert.ok(pageEnd.rssBytes - page.rssBytes < 160 * MiB, figures);

    // The cache holds results only: no temporary of a run or a save.
    const cache = fs.readdirSync(path.join(app.root, "cache"));
    assert.deepEqual(cache.filter((f) => !/^result-\d{6}-\d{6}\.png$/.test(f)), []);
    const last = threads(ROUNDS);
    const config = await until("the last thread counts stored", () => {
      const c = JSON.parse(fs.readFileSync(path.join(app.root, "config", "config.json"), "utf8"));
      return c.engineAdvanced?.waifu2x?.threads === last && c;
    });
    assert.deepEqual(config, { ...stored, engineAdvanced: { waifu2x: { threads: last } } });
  });
});
