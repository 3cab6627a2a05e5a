// End-to-end: the dialogs in the real window: saving a real result in three
// formats, the settings and what they change, and a model's samples.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { png, programRoot, scratchDir, solidPng, writeConfig } from "./fixtures.mjs";
import { Session, windowManager, focusedNewWindow, invoke, kavoBin, until, x11Helper, xWindow, xWindows } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const readConfig = (root) => JSON.parse(fs.readFileSync(path.join(root, "config", "config.json"), "utf8"));
const shownOptions = "[...document.querySelectorAll('.n-base-select-option')].filter((o) => o.getClientRects().length > 0)";
const shown = (css) => `[...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.getClientRects().length > 0)`;

const start = (app) => Session.open(app.bin);
async function choose(s, select, label) {
  await s.clickCss(select);
  await s.waitFor(`return ${shownOptions}.length > 0`);
  await s.settled();
  await s.clickText(".n-base-select-option", label);
  await s.waitFor(`return !${shown(".n-base-select-menu")}`);
}
// Modal cards fade in and out.
const opened = (s, css) => s.waitFor(`return ${shown(css)}`).then(() => s.settled());
const closed = (s, css) => s.waitFor(`return !${shown(css)}`);

describe("saving a result and the settings", () => {
  let app;
  let s;
  let wm;
  const dir = scratchDir();
  const out = path.join(dir, "out");
  fs.mkdirSync(out);
  const source = path.join(dir, "shot.png");
  fs.writeFileSync(source, png(24, 20));

  before(async () => {
    wm = await windowManager();
    app = programRoot(undefined, { engines: true });
    s = await start(app);
    const w = xWindow(PRODUCT);
    await x11Helper([source, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('shot.png')");
    await s.clickCss(".scale-button[data-scale='2']");
    await s.clickCss(".run-button");
    await s.waitFor("return !!document.querySelector('.statusbar .phase.success')", 120000);
  });
  after(async () => {
    await s?.end();
    app?.remove();
    await wm?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const target = () => s.execute("return document.querySelector('.save-target').textContent.replace(/^[^：]*：/, '')");

  test("the save dialog writes PNG, JPEG and WebP pictures of the result's size", async () => {
    await s.clickCss(".save-button");
    await opened(s, ".save-dialog");
    assert.equal(await target(), path.join(dir, "shot_2x.png"));
    await s.screenshot("dialog-save");
    for (const [label, ext, format] of [["PNG", "png", "png"], ["JPG", "jpg", "jpg"], ["WEBP", "webp", "webp"]]) {
      if (!(await s.execute(`return ${shown(".save-dialog")}`))) {
        await s.clickCss(".save-button");
        await opened(s, ".save-dialog");
      }
      await choose(s, ".save-format", label);
      const file = path.join(dir, `shot_2x.${ext}`);
      assert.equal(await target(), file);
      await s.clickCss(".save-confirm");
      await closed(s, ".save-dialog");
      const info = await invoke(s, "image_probe", { path: file });
      assert.deepEqual([info.ok.width, info.ok.height, info.ok.format], [48, 40, format], JSON.stringify(info));
    }
    await s.waitFor("return [...document.querySelectorAll('.n-message')].some((m) => m.textContent.includes('已保存'))");
  });

  test("an existing target is asked about first: cancel writes nothing, confirm overwrites", async () => {
    const file = path.join(dir, "shot_2x.png");
    fs.writeFileSync(file, "not a picture yet");
    await s.clickCss(".save-button");
    await opened(s, ".save-dialog");
    await choose(s, ".save-format", "PNG");
    await s.clickCss(".save-confirm");
    await opened(s, ".n-dialog");
    assert.match(await s.text(".n-dialog"), /目标文件已存在，是否覆盖？/);
    await s.screenshot("dialog-overwrite");
    await s.clickText(".n-dialog .n-button", "取消");
    await closed(s, ".n-dialog");
    assert.equal(fs.readFileSync(file, "utf8"), "not a picture yet");
    assert.ok(await s.execute(`return ${shown(".save-dialog")}`));
    await s.clickCss(".save-confirm");
    await opened(s, ".n-dialog");
    await s.clickText(".n-dialog .n-button", "确认");
    await closed(s, ".save-dialog");
    const info = await invoke(s, "image_probe", { path: file });
    assert.equal(info.ok?.width, 48, JSON.stringify(info));
  });

  test("the settings' suffix, format and custom folder change what the save dialog proposes", async () => {
    await s.clickCss(".titlebar button.settings");
    await opened(s, ".settings-dialog");
    await s.type(".settings-suffix input", "-big");
    await choose(s, ".settings-format", "WEBP");
    await s.clickText(".settings-output-mode .n-radio", "自定义目录");
    await s.waitFor("return !!document.querySelector('.settings-pick-dir')");
    const before = xWindows();
    await s.clickCss(".settings-pick-dir");
    const dialog = await focusedNewWindow(before, "the folder dialog with the keyboard focus");
    await x11Helper(["--type", out, dialog], 20000);
    await s.waitFor(`return document.querySelector('.settings-custom-dir input').value === ${JSON.stringify(out)}`);
    await s.screenshot("dialog-settings-custom");
    await s.clickCss(".settings-confirm");
    await closed(s, ".settings-dialog");
    const stored = readConfig(app.root).output;
    assert.deepEqual([stored.nameSuffix, stored.format, stored.outputMode, stored.customDir], ["-big", "webp", "custom", out]);
    await s.clickCss(".save-button");
    await opened(s, ".save-dialog");
    assert.equal(await target(), path.join(out, "shot-big.webp"));
    await s.clickCss(".save-cancel");
    await closed(s, ".save-dialog");
  });

  test("Cancel in the settings changes nothing; Confirm switches theme and language, kept after a restart", async () => {
    await s.clickCss(".titlebar button.settings");
    await opened(s, ".settings-dialog");
    await s.clickText(".settings-theme .n-radio", "亮色");
    await s.clickCss(".settings-cancel");
    await closed(s, ".settings-dialog");
    assert.ok(await s.execute("return document.documentElement.classList.contains('dark')"));
    assert.equal(readConfig(app.root).theme, "dark");

    await s.clickCss(".titlebar button.settings");
    await opened(s, ".settings-dialog");
    await s.clickText(".settings-theme .n-radio", "亮色");
    await s.clickText(".settings-locale .n-radio", "English");
    await s.clickCss(".settings-confirm");
    await closed(s, ".settings-dialog");
    await s.waitFor("return !document.documentElement.classList.contains('dark')");
    assert.equal(await s.text(".open-image"), "Open Image");
    await s.screenshot("dialog-settings-applied");
    await s.end();
    s = await start(app);
    assert.equal(await s.execute("return document.documentElement.classList.contains('dark')"), false);
    assert.equal(await s.text(".open-image"), "Open Image");
    await s.clickCss(".titlebar button.settings");
    await opened(s, ".settings-dialog");
    await s.screenshot("dialog-settings-en-light");
    await s.clickCss(".settings-cancel");
    await closed(s, ".settings-dialog");
    await s.clickCss(".titlebar button.about");
    await opened(s, ".about-dialog");
    assert.match(await s.text(".about-dialog"), /Version 1\.0\.261012/);
    await s.screenshot("dialog-about-en-light");
  });
});

describe("saving: failures, pasted pictures and the result the dialog was opened for", () => {
  let app;
  let s;
  let wm;
  const dir = scratchDir();
  const other = path.join(dir, "other");
  fs.mkdirSync(other);
  const shot = path.join(dir, "shot.png");
  fs.writeFileSync(shot, png(24, 20));
  const bob = path.join(dir, "bob.png");
  fs.writeFileSync(bob, png(10, 8));
  const clip = path.join(dir, "clip.png");
  fs.writeFileSync(clip, png(12, 7));
  const CTRL = "\uE009";
  const ctrlKey = (key) =>
    s.keys({ type: "keyDown", value: CTRL }, { type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "keyUp", value: CTRL });
  const target = () => s.execute("return document.querySelector('.save-target').textContent.replace(/^[^：:]*[：:]/, '')");
  // The error box's title and text.
  const failure = () =>
    s.execute("return ['title', 'content'].map((p) => document.querySelector(`.save-failure .n-alert-body__${p}`).textContent).join(' | ')");
  const source = () => s.text(".statusbar .source");

  async function drop(file) {
    const w = xWindow(PRODUCT);
    await x11Helper([file, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor(`return document.querySelector('.statusbar .source').textContent.includes(${JSON.stringify(path.basename(file))})`);
  }
  async function runEnds() {
    await s.waitFor("return document.querySelector('.run-button').dataset.running === 'true'", 3000).catch(() => null);
    await s.waitFor("return document.querySelector('.run-button').dataset.running === 'false'", 120000);
    assert.ok(await s.execute("return !!document.querySelector('.statusbar .phase.success')"));
  }
  async function openSave() {
    await s.clickCss(".save-button");
    await opened(s, ".save-dialog");
  }
  async function browseTo(folder) {
    const before = xWindows();
    await s.clickCss(".save-browse");
    const dialog = await focusedNewWindow(before, "the folder dialog with the keyboard focus");
    await x11Helper(["--type", folder, dialog], 20000);
    await s.waitFor(`return document.querySelector('.save-dir input').value === ${JSON.stringify(folder)}`);
  }
  // Save, answering the overwrite question with its confirm button when it comes.
  async function pressSave() {
    await s.clickCss(".save-confirm");
    await s.waitFor(`return ${shown(".n-dialog")} || ${shown(".save-failure")} || !${shown(".save-dialog")}`);
    if (await s.execute(`return ${shown(".n-dialog")}`)) {
      await s.settled();
      await s.clickCss(".n-dialog__action .n-button--warning-type");
      await closed(s, ".n-dialog");
    }
  }
  const overlaid = () => s.execute("return !!document.querySelector('.kavo-error-overlay')");

  before(async () => {
    wm = await windowManager();
    app = programRoot(undefined, { engines: true });
    s = await start(app);
    await choose(s, ".engine-select", "waifu2x");
    await s.waitFor("return document.querySelector('.model-select').textContent.includes('CUnet')");
  });
  after(async () => {
    await s?.end();
    app?.remove();
    await wm?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("a failed save keeps the dialog open with the back end's message, and another folder then takes it", async () => {
    await drop(shot);
    await s.clickCss(".scale-button[data-scale='2']");
    await s.clickCss(".run-button");
    await runEnds();
    // A folder where the file would go: the write cannot replace it.
    const blocked = path.join(dir, "shot_2x.png");
    fs.mkdirSync(blocked);
    try {
      await openSave();
      assert.equal(await target(), blocked);
      await pressSave();
      await s.waitFor(`return ${shown(".save-failure")}`);
      assert.equal(await failure(), "处理失败 | Is a directory (os error 21)");
      assert.ok(await s.execute(`return ${shown(".save-dialog")}`));
      assert.equal(await overlaid(), false);
      assert.ok(fs.statSync(blocked).isDirectory());

      await browseTo(other);
      assert.equal(await s.execute(`return ${shown(".save-failure")}`), false);
      await pressSave();
      await closed(s, ".save-dialog");
      const info = await invoke(s, "image_probe", { path: path.join(other, "shot_2x.png") });
      assert.deepEqual([info.ok?.width, info.ok?.height], [48, 40], JSON.stringify(info));
      assert.equal(await overlaid(), false);
    } finally {
      fs.rmSync(blocked, { recursive: true, force: true });
    }
  });

  test("a pasted picture's result is proposed the user's folder, a save into the cache is refused, and clearing the cache keeps the saved copy", async () => {
    const owner = await new Promise((resolve, reject) => {
      const child = spawn(process.env.KAVO_E2E_X11, ["--clipboard", "image/png", clip, "30"]);
      child.stdout.once("data", () => resolve(child));
      child.once("error", reject);
    });
    try {
      await s.execute("document.activeElement && document.activeElement.blur(); return null;");
      await ctrlKey("v");
      await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('clipboard-')");
    } finally {
      owner.kill();
    }
    const base = (await source()).match(/^(clipboard-\d{6}-\d{6})\.png/)[1];
    await s.clickCss(".run-button");
    await runEnds();

    // The desktop's pictures folder, else the home folder.
    const pictures = await invoke(s, "plugin:path|resolve_directory", { directory: 12 });
    const userDir = pictures.ok ?? os.homedir();
    const saved = path.join(userDir, `${base}_2x.png`);
    const cache = path.join(app.root, "cache");
    try {
      await openSave();
      assert.equal(await target(), saved);

      // Even through a link, the cache is no place for a saved picture.
      const link = path.join(dir, "tocache");
      fs.symlinkSync(cache, link);
      await browseTo(link);
      await pressSave();
      await s.waitFor(`return ${shown(".save-failure")}`);
      assert.equal(await failure(), `处理失败 | 不能保存到缓存目录（清空缓存时会被删除）: ${cache}`);
      assert.ok(!fs.readdirSync(cache).some((f) => f.includes("_2x")), fs.readdirSync(cache).join());
      await s.screenshot("save-into-cache-refused");
      await s.clickCss(".save-cancel");
      await closed(s, ".save-dialog");

      await openSave();
      assert.equal(await target(), saved);
      await pressSave();
      await closed(s, ".save-dialog");
      assert.equal(await overlaid(), false);
      assert.ok(fs.statSync(saved).size > 0);

      await s.clickCss(".titlebar button.settings");
      await opened(s, ".settings-dialog");
      await s.clickCss(".settings-clear-cache");
      // Clearing removes the folder and makes it anew: between the two it is not there.
      await until("the cache emptied", () => fs.existsSync(cache) && fs.readdirSync(cache).length === 0);
      await s.clickCss(".settings-cancel");
      await closed(s, ".settings-dialog");
      const info = await invoke(s, "image_probe", { path: saved });
      assert.deepEqual([info.ok?.width, info.ok?.height], [24, 14], JSON.stringify(info));
    } finally {
      fs.rmSync(saved, { force: true });
    }
  });

  test("the proposal keeps the scale the result was made at, and the dialog writes the result it was opened for", async () => {
    await drop(shot);
    await s.clickCss(".scale-button[data-scale='2']");
    await s.clickCss(".run-button");
    await runEnds();
    await s.clickCss(".scale-button[data-scale='1']");
    await openSave();
    const file = path.join(dir, "shot_2x.png");
    assert.equal(await target(), file);

    // Another picture and its own result while the dialog is open.
    await drop(bob);
    await ctrlKey("\uE007"); // Enter
    await runEnds();
    assert.match(await s.text(".statusbar .right"), /10×8/);
    assert.equal(await target(), file);
    await pressSave();
    await closed(s, ".save-dialog");
    const info = await invoke(s, "image_probe", { path: file });
    assert.deepEqual([info.ok?.width, info.ok?.height], [48, 40], JSON.stringify(info));
    assert.equal(fs.existsSync(path.join(dir, "bob_1x.png")), false);
    assert.equal(fs.existsSync(path.join(dir, "shot_1x.png")), false);
  });

  test("the failure in the dialog, in both themes and both languages", async () => {
    // bob's result at 1x is the one shown now.
    const blocked = path.join(dir, "bob_1x.png");
    fs.mkdirSync(blocked);
    const looks = [
      ["dark", "zh-CN", "处理失败 | Is a directory (os error 21)"],
      ["light", "zh-CN", "处理失败 | Is a directory (os error 21)"],
      ["light", "en-US", "Processing Failed | Is a directory (os error 21)"],
      ["dark", "en-US", "Processing Failed | Is a directory (os error 21)"],
    ];
    try {
      for (const [theme, locale, text] of looks) {
        if ((await s.execute("return document.documentElement.classList.contains('dark')")) !== (theme === "dark")) {
          await s.clickCss(".titlebar button.theme");
          await s.waitFor(`return document.documentElement.classList.contains('dark') === ${theme === "dark"}`);
        }
        if (readConfig(app.root).locale !== locale) {
          await s.clickCss(".titlebar button.settings");
          await opened(s, ".settings-dialog");
          await s.clickText(".settings-locale .n-radio", locale === "en-US" ? "English" : "简体中文");
          await s.clickCss(".settings-confirm");
          await closed(s, ".settings-dialog");
          await until("the stored language", () => readConfig(app.root).locale === locale);
        }
        await openSave();
        assert.equal(await target(), blocked);
        await pressSave();
        await s.waitFor(`return ${shown(".save-failure")}`);
        assert.equal(await failure(), text);
        await s.screenshot(`save-failed-${theme}-${locale}`);
        await s.clickCss(".save-cancel");
        await closed(s, ".save-dialog");
      }
    } finally {
      fs.rmSync(blocked, { recursive: true, force: true });
    }
  });
});

describe("a model's samples", () => {
  // An engine "Samples" with one model whose first sample has both pictures
  // and whose second lacks its output picture.
  const samplesApp = (overrides) => programRoot((root) => {
    if (overrides) writeConfig(root, overrides);
    const cmd = path.join(path.dirname(kavoBin), "kavo-cmd");
    const engine = path.join(root, "engines", "samples");
    const jpg = (name, colour) => {
      const src = path.join(root, "tmp.png");
      fs.writeFileSync(src, solidPng(64, 48, colour));
      const req = { src, dest: name, format: "jpg", quality: 90, pngCompression: 1 };
      execFileSync(cmd, ["--root", root, "save_result", JSON.stringify({ req })]);
      fs.rmSync(src);
    };
    fs.mkdirSync(path.join(engine, "samples", "a"), { recursive: true });
    fs.mkdirSync(path.join(engine, "samples", "b"), { recursive: true });
    jpg(path.join(engine, "samples", "a", "before.jpg"), [200, 60, 60]);
    jpg(path.join(engine, "samples", "a", "after.jpg"), [60, 60, 200]);
    jpg(path.join(engine, "samples", "b", "before.jpg"), [60, 200, 60]);
    fs.writeFileSync(
      path.join(engine, "engine.json"),
      JSON.stringify({ id: "samples", name: "Samples", models: [{ id: "m", name: "Model M", scales: [2], preview: ["samples/a/", "samples\\b\\"] }] }),
    );
  }, { engines: true });
  const openFirstSample = async (s) => {
    await choose(s, ".engine-select", "Samples");
    await s.waitFor("return document.querySelectorAll('.sample-cell').length === 2");
    await s.click((await s.execute("return document.querySelectorAll('.sample-cell')[0]"))["element-6066-11e4-a52e-4f735466cecf"]);
    await opened(s, ".sample-dialog");
    await s.waitFor("return document.querySelector('.sample-before').naturalWidth === 64 && document.querySelector('.sample-after').naturalWidth === 64");
  };

  test("thumbnails in the panel open the comparison of both pictures; a missing picture shows the icon", async () => {
    const app = samplesApp();
    const s = await start(app);
    try {
      await choose(s, ".engine-select", "Samples");
      await s.waitFor("return document.querySelectorAll('.sample-cell').length === 2");
      await s.waitFor("return !!document.querySelectorAll('.sample-cell')[0].querySelector('img') && document.querySelectorAll('.sample-cell')[0].querySelector('img').naturalWidth === 64");
      await s.waitFor("return !document.querySelectorAll('.sample-cell')[1].querySelector('img') && !!document.querySelectorAll('.sample-cell')[1].querySelector('.sample-missing')");
      await s.screenshot("samples-panel");
      await s.click((await s.execute("return document.querySelectorAll('.sample-cell')[0]"))["element-6066-11e4-a52e-4f735466cecf"]);
      await opened(s, ".sample-dialog");
      await s.waitFor("return document.querySelector('.sample-before').naturalWidth === 64 && document.querySelector('.sample-after').naturalWidth === 64");
      assert.match(await s.text(".sample-dialog"), /效果图 1/);
      await s.screenshot("samples-compare");
      await s.clickCss(".sample-close");
      await closed(s, ".sample-dialog");
    } finally {
      await s.end();
      app.remove();
    }
  });

  test("the wheel zooms about the pointer after a pan, and a double click on the handle leaves the zoom", async () => {
    const app = samplesApp({ theme: "light", locale: "en-US" });
    const s = await start(app);
    try {
      await openFirstSample(s);
      // The English labels are longer: every control of the footer still lies inside the card.
      const outside = await s.execute(`const card = document.querySelector('.sample-dialog').getBoundingClientRect();
        return [...document.querySelectorAll('.sample-dialog .footer > *')].filter((e) => e.getClientRects().length > 0)
          .map((e) => [e.className, e.getBoundingClientRect()]).filter(([, r]) => r.left < card.left || r.right > card.right || r.bottom > card.bottom)
          .map(([c]) => c);`);
      assert.deepEqual(outside, []);
      for (let i = 0; i < 3; i++) await s.clickCss(".sample-zoom-in");
      await s.waitFor("return document.querySelector('.sample-zoom').textContent.trim() === '250%'");
      const area = await s.execute(`const r = document.querySelector('.sample-area').getBoundingClientRect();
        return { left: r.left, top: r.top, size: r.width };`);
      // A pan away from the handle, which sits in the middle.
      const from = { x: Math.round(area.left + area.size * 0.25), y: Math.round(area.top + area.size * 0.75) };
      await s.drag(from.x, from.y, from.x + 40, from.y - 30);
      // Where on the pictures (as fractions of them) the page point lies.
      const spot = (p) =>
        s.execute(`const [x, y] = arguments; const r = document.querySelector('.sample-layer').getBoundingClientRect();
          return [(x - r.left) / r.width, (y - r.top) / r.height];`, p.x, p.y);
      const p = { x: Math.round(area.left + area.size * 0.3), y: Math.round(area.top + area.size * 0.6) };
      const before = await spot(p);
      await s.cmd("POST", "/actions", {
        actions: [{ type: "wheel", id: "wheel", actions: [{ type: "scroll", x: p.x, y: p.y, deltaX: 0, deltaY: -100, duration: 0 }] }],
      });
      await s.waitFor("return document.querySelector('.sample-zoom').textContent.trim() === '280%'");
      const after = await spot(p);
      // Within a tenth of a screen pixel of where it was.
      const pixel = 0.1 / (area.size * 2.8);
      assert.ok(Math.abs(after[0] - before[0]) < pixel && Math.abs(after[1] - before[1]) < pixel, JSON.stringify({ before, after }));
      await s.screenshot("samples-compare-zoomed-en-light");

      const handle = await s.execute(`const r = document.querySelector('.sample-handle').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
      const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
      await s.cmd("POST", "/actions", {
        actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, ...handle }, ...click, ...click] }],
      });
      // A double click on the pictures, a moment later, still zooms (back to 100 %).
      const picture = { x: Math.round(area.left + area.size * 0.8), y: Math.round(area.top + area.size * 0.2) };
      assert.equal(await s.text(".sample-zoom"), "280%");
      await s.cmd("POST", "/actions", {
        actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pause", duration: 600 }, { type: "pointerMove", duration: 0, ...picture }, ...click, ...click] }],
      });
      await s.waitFor("return document.querySelector('.sample-zoom').textContent.trim() === '100%'");
      await s.screenshot("samples-compare-after-double-clicks-en-light");
    } finally {
      await s.end();
      app.remove();
    }
  });
});
