// End-to-end: the page as a person uses it, in the real window with the
// development engine pack (waifu2x and Real-ESRGAN on lavapipe).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { png, programRoot, scratchDir, writeConfig } from "./fixtures.mjs";
import { Session, windowManager, focusedNewWindow, until, x11Helper, xWindow, xWindows } from "./webdriver.mjs";

const PRODUCT = "KAVO-无损放大工具";
const CTRL = "\uE009";
const RUN_TIMEOUT = 120000;

const overlay = "return [...document.querySelectorAll('pre.kavo-error-overlay')].map((p) => p.textContent)";
// The close control of the block on top, as shown: its label and whether it lies in the window.
const topClose = `const b = [...document.querySelectorAll('pre.kavo-error-overlay')].at(-1);
  const c = b && b.querySelector('input.kavo-error-close');
  if (!c) return null;
  const r = c.getBoundingClientRect();
  return { label: c.value, shown: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };`;
const cacheFiles = (root) => fs.readdirSync(path.join(root, "cache")).sort();
const readConfig = (root) => JSON.parse(fs.readFileSync(path.join(root, "config", "config.json"), "utf8"));

const start = (app) => Session.open(app.bin);

function ctrlKey(s, key) {
  return s.keys({ type: "keyDown", value: CTRL }, { type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "keyUp", value: CTRL });
}

// Another program owns the X clipboard while the page reads it.
function offerClipboard(target, file) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.KAVO_E2E_X11, ["--clipboard", target, file, "30"]);
    child.stdout.once("data", () => resolve(child));
    child.once("error", reject);
  });
}

// The texts of a group's items as a person reads them: one blank between items.
const items = (s, css) =>
  s.execute(
    `return [...document.querySelector(arguments[0]).children].map((e) => e.textContent.replace(/\\s+/g, " ").trim()).filter(Boolean).join(" ");`,
    css,
  );
const statusSource = (s) => items(s, ".statusbar .source");
const statusRight = (s) => items(s, ".statusbar .right");
// The choice list opens with a short animation; a click before it has settled lands elsewhere.
const shownOptions = "[...document.querySelectorAll('.n-base-select-option')].filter((o) => o.getClientRects().length > 0)";
const openList = async (s, select) => {
  await s.clickCss(select);
  await s.waitFor(`return ${shownOptions}.length > 0`);
  await s.settled();
  return s.execute(`return ${shownOptions}.map((o) => o.textContent.trim())`);
};
// Picks an entry and waits until the list has faded out (it may stay in the page, hidden).
const pick = async (s, label) => {
  await s.clickText(".n-base-select-option", label);
  await s.waitFor("return ![...document.querySelectorAll('.n-base-select-menu')].some((m) => m.getClientRects().length > 0)");
};
const choose = async (s, select, label) => {
  await openList(s, select);
  await pick(s, label);
};
// Waits for the run that was just started to end, and gives the state it ended in.
async function runEnds(s) {
  // A run refused at once may end before its running state is ever seen.
  await s.waitFor("return document.querySelector('.run-button').dataset.running === 'true'", 3000).catch(() => null);
  await s.waitFor("return document.querySelector('.run-button').dataset.running === 'false'", RUN_TIMEOUT);
  return s.execute(`const p = document.querySelector('.statusbar .phase');
    return p ? p.className.replace('phase', '').trim() : 'idle';`);
}

describe("the main road", () => {
  let app;
  let s;
  let wm;
  const dir = scratchDir();
  const file = (name, bytes) => {
    const p = path.join(dir, name);
    fs.writeFileSync(p, bytes);
    return p;
  };

  before(async () => {
    // A window manager gives the native dialog the keyboard focus.
    wm = await windowManager();
    app = programRoot(undefined, { engines: true });
    s = await start(app);
  });
  after(async () => {
    await s?.end();
    app?.remove();
    await wm?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("start-up lists both engines with their models, describes the model and shows no picture", async () => {
    assert.equal(await s.text(".engine-select"), "Real-ESRGAN");
    assert.equal(await s.text(".model-select"), "动漫视频 v3");
    assert.match(await s.text(".model-desc"), /^为动漫视频设计的超分模型/);
    assert.equal(await statusSource(s), "未载入图片");
    assert.deepEqual(await s.execute(overlay), []);
    const engines = await openList(s, ".engine-select");
    assert.deepEqual(engines, ["Real-ESRGAN", "waifu2x"]);
    await s.screenshot("page-start-engines");
    await pick(s, "Real-ESRGAN");
    const models = await openList(s, ".model-select");
    assert.deepEqual(models, ["动漫视频 v3", "动漫插画 x4plus-anime"]);
    await pick(s, "动漫视频 v3");
    await s.screenshot("page-start");
  });

  test("pictures come in through Ctrl+O and the open dialog, a drop of three files, and a paste", async () => {
    const opened = file("opened.png", png(40, 30));
    const before = xWindows();
    await ctrlKey(s, "o");
    const dialog = await focusedNewWindow(before, "the open dialog with the keyboard focus");
    await x11Helper(["--type", opened, dialog], 20000);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('opened.png')");
    assert.equal(await statusSource(s), "opened.png 40×30 PNG " + `${fs.statSync(opened).size} B`);

    const dropped = [file("first.png", png(8, 6)), file("second.png", png(9, 9)), file("third.png", png(10, 10))];
    const w = xWindow(PRODUCT);
    await x11Helper([dropped.join("\n"), String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('first.png')");
    assert.match(await statusSource(s), /^first\.png 8×6 PNG \d+ B$/);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await statusSource(s), /^first\.png/);

    const owner = await offerClipboard("image/png", file("clip.png", png(12, 7)));
    try {
      await s.execute("document.activeElement && document.activeElement.blur(); return null;");
      await ctrlKey(s, "v");
      await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('clipboard-')");
    } finally {
      owner.kill();
    }
    assert.match(await statusSource(s), /^clipboard-\d{6}-\d{6}\.png 12×7 PNG \d+ B$/);
    await s.screenshot("page-pasted");
  });

  test("Ctrl+Enter runs waifu2x and the run button runs Real-ESRGAN; the result is described and can be saved", async () => {
    const source = file("small.png", png(24, 20));
    const w = xWindow(PRODUCT);
    await x11Helper([source, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('small.png')");
    assert.ok(await s.execute("return document.querySelector('.save-button').disabled"));

    await choose(s, ".engine-select", "waifu2x");
    await s.waitFor("return document.querySelector('.model-select').textContent.includes('CUnet')");
    await ctrlKey(s, "\uE007"); // Enter
    assert.equal(await runEnds(s), "success");
    assert.match(await statusRight(s), /^结果：48×40 PNG \d+(\.\d)? (B|KB) 耗时 \d+\.\ds$/);
    assert.equal(await s.execute("return document.querySelector('.save-button').disabled"), false);
    await s.screenshot("page-waifu2x-result");

    await choose(s, ".engine-select", "Real-ESRGAN");
    await s.waitFor("return document.querySelector('.model-select').textContent.includes('动漫视频 v3')");
    await s.clickCss(".scale-button[data-scale='2']");
    await s.clickCss(".run-button");
    assert.equal(await runEnds(s), "success");
    assert.match(await statusRight(s), /^结果：48×40 PNG/);
    const results = cacheFiles(app.root).filter((f) => /^result-\d{6}-\d{6}\.png$/.test(f));
    assert.ok(results.length >= 1, cacheFiles(app.root).join());
    await s.screenshot("page-realesrgan-result");
  });

  test("a long run is cancelled from the panel: idle again, no error, nothing left in the cache", async () => {
    const big = file("big.png", png(320, 320));
    const w = xWindow(PRODUCT);
    await x11Helper([big, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('big.png')");
    await s.clickCss(".scale-button[data-scale='4']");
    const cache = cacheFiles(app.root);
    await s.clickCss(".run-button");
    await s.waitFor("return document.querySelector('.run-button').dataset.running === 'true'");
    assert.equal(await statusRight(s), "处理中…");
    await s.screenshot("page-running");
    await new Promise((r) => setTimeout(r, 1500));
    await s.clickCss(".run-button");
    await s.waitFor("return document.querySelector('.run-button').dataset.running === 'false'", 20000);
    assert.equal(await s.execute("return document.querySelector('.statusbar .phase')"), null);
    assert.equal(await s.execute("return document.querySelector('.run-error')"), null);
    assert.deepEqual(cacheFiles(app.root), cache);
  });

  test("a run the engine fails shows the error box with the code's text and the engine's message", async () => {
    await choose(s, ".engine-select", "waifu2x");
    await s.waitFor("return document.querySelector('.model-select').textContent.includes('CUnet')");
    fs.rmSync(path.join(app.root, "engines", "waifu2x", "models", "models-cunet"), { recursive: true });
    await s.clickCss(".run-button");
    assert.equal(await runEnds(s), "error");
    // The adapter refuses a model without its folder before starting the engine.
    assert.equal(await s.text(".run-error-code"), "参数不合法");
    assert.match(await s.text(".run-error-text"), /^模型目录缺失: .*models-cunet/);
    assert.equal(await s.text(".statusbar .right .phase"), "处理失败");
    await s.screenshot("page-engine-failed");
  });

  test("the theme switches from the title bar and is stored", async () => {
    assert.ok(await s.execute("return document.documentElement.classList.contains('dark')"));
    await s.clickCss(".titlebar button.theme");
    await s.waitFor("return !document.documentElement.classList.contains('dark')");
    await until("the stored theme", () => readConfig(app.root).theme === "light");
    await s.screenshot("page-light");
    await s.clickCss(".titlebar button.theme");
    await s.waitFor("return document.documentElement.classList.contains('dark')");
    await until("the stored theme", () => readConfig(app.root).theme === "dark");
  });

  test("the pointer resting on a button shows its tooltip beside it, and leaving it hides it", async () => {
    // The tooltip shown with `text` (one that is going may still be fading out).
    const shownTip = (text) =>
      s.waitFor(`const t = [...document.querySelectorAll(".n-tooltip")].find((e) => e.getClientRects().length > 0 && e.textContent.trim() === ${JSON.stringify(text)});
        if (!t) return null;
        const r = t.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`);
    // Above a title-bar button there is no room: it shows below it.
    const settingsButton = await s.hover(".titlebar button.settings");
    let tip = await shownTip("设置");
    assert.ok(Math.abs((tip.left + tip.right) / 2 - (settingsButton.left + settingsButton.right) / 2) <= 2 && tip.top >= settingsButton.bottom, JSON.stringify([tip, settingsButton]));
    await s.screenshot("page-tooltip-title-bar");
    // Moving on to another trigger brings its own text, to its left.
    const openButton = await s.hover(".open-image");
    tip = await shownTip("打开图片");
    assert.ok(tip.right <= openButton.left && Math.abs((tip.top + tip.bottom) / 2 - (openButton.top + openButton.bottom) / 2) <= 2, JSON.stringify([tip, openButton]));
    await s.screenshot("page-tooltip-open");
    await s.hover(".statusbar");
    await s.waitFor(`return ![...document.querySelectorAll(".n-tooltip")].some((e) => e.getClientRects().length > 0)`);
  });

  test("text pasted into a text field is pasted, and nothing else happens", async () => {
    await choose(s, ".engine-select", "Real-ESRGAN");
    await s.clickCss(".advanced-section .n-collapse-item__header-main");
    await s.waitFor("return !!document.querySelector(\".param-block[data-key='threads'] input\")");
    // Offered the way text editors offer text, so the web view takes it as text.
    const owner = await offerClipboard("UTF8_STRING", file("clip.txt", Buffer.from("4:4:4")));
    try {
      await s.execute(`const i = document.querySelector(".param-block[data-key='threads'] input");
        i.focus(); i.select(); return null;`);
      await ctrlKey(s, "v");
      await s.waitFor("return document.querySelector(\".param-block[data-key='threads'] input\").value === '4:4:4'");
    } finally {
      owner.kill();
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await s.execute(overlay), []);
    await until("the stored value", () => readConfig(app.root).engineAdvanced.realesrgan?.threads === "4:4:4");
  });

  test("a dropped file that is no picture shows the overlay with the probe's message", async () => {
    const text = file("notes.txt", Buffer.from("not a picture"));
    const w = xWindow(PRODUCT);
    await x11Helper([text, String(w.x + 300), String(w.y + 300)], 30000);
    await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length > 0");
    const [block] = await s.execute(overlay);
    assert.match(block, /^\[未处理的 Promise 错误\]\n.*: The image format could not be determined$/);
    await s.screenshot("page-overlay-drop");
  });
});

describe("closing the error overlay", () => {
  let app;
  let s;
  const dir = scratchDir();
  const dropAt = (p) => {
    const w = xWindow(PRODUCT);
    return x11Helper([p, String(w.x + 300), String(w.y + 300)], 30000);
  };
  const gif = path.join(dir, "moving.gif");
  fs.writeFileSync(gif, Buffer.from("GIF89a\x01\x00\x01\x00\x00\x00\x00;", "latin1"));

  before(async () => {
    app = programRoot(undefined, { engines: true });
    s = await start(app);
  });
  after(async () => {
    await s?.end();
    app?.remove();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("a GIF dropped after a result: the block closes with its control, and the result can still be saved", async () => {
    const source = path.join(dir, "small.png");
    fs.writeFileSync(source, png(24, 20));
    await dropAt(source);
    await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('small.png')");
    await s.clickCss(".run-button");
    assert.equal(await runEnds(s), "success");

    await dropAt(gif);
    await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length > 0");
    assert.match((await s.execute(overlay))[0], /^\[未处理的 Promise 错误\]\n/);
    assert.deepEqual(await s.execute(topClose), { label: "关闭", shown: true });
    await s.screenshot("overlay-close-dark-zh");
    await s.clickCss("pre.kavo-error-overlay input.kavo-error-close");
    assert.deepEqual(await s.execute(overlay), []);
    // The picture before the drop and its result are still there, and the save dialog opens.
    assert.match(await statusSource(s), /^small\.png/);
    assert.match(await statusRight(s), /^结果：96×80 PNG/);
    await s.clickCss(".save-button");
    await s.waitFor("return !!document.querySelector('.save-dialog')");
    await s.settled();
  });

  test("Escape closes the block over an open dialog, and only the block", async () => {
    await dropAt(gif);
    await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length > 0");
    await s.keys({ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" });
    await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length === 0");
    await s.settled();
    assert.ok(await s.execute("const d = document.querySelector('.save-dialog'); return !!d && d.getClientRects().length > 0"));
    await s.clickCss(".save-cancel");
    await s.waitFor("return !document.querySelector('.save-dialog') || document.querySelector('.save-dialog').getClientRects().length === 0");
  });
});

describe("the panel as it was left", () => {
  test("collapsed, and a dragged width, are both kept across a restart", async () => {
    const app = programRoot(undefined, { engines: true });
    let s = await start(app);
    try {
      await s.clickCss(".panel-collapse");
      await s.waitFor("return !!document.querySelector('.side-panel.collapsed')");
      await until("the stored layout", () => readConfig(app.root).ui.sidePanelCollapsed === true);
      await s.end();
      s = await start(app);
      // Shown as stored from the start, not animated there.
      assert.ok(await s.execute("return !!document.querySelector('.side-panel.collapsed')"));
      assert.equal(await s.execute("return document.querySelector('.side-slot').getBoundingClientRect().width"), 40);
      await s.screenshot("panel-collapsed");

      await s.clickCss(".panel-expand");
      await s.waitFor("return !document.querySelector('.side-panel.collapsed')");
      // The resizer is pressed where it stands once the panel has opened out.
      await s.waitFor("return document.querySelector('.side-slot').getBoundingClientRect().width === 320");
      const [x, y] = await s.execute(
        "const r = document.querySelector('.panel-resizer').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
      );
      await s.drag(x, y, x - 100.4, y);
      await until(() => `the stored width 420 (stored: ${readConfig(app.root).ui.sidePanelWidth})`, () => readConfig(app.root).ui.sidePanelWidth === 420);
      await s.end();
      s = await start(app);
      assert.equal(await s.execute("return document.querySelector('.side-slot').getBoundingClientRect().width"), 420);
      assert.equal(await s.execute("return !!document.querySelector('.side-panel.collapsed')"), false);
      await s.screenshot("panel-wide");
    } finally {
      await s.end();
      app.remove();
    }
  });
});

describe("the panel's edge and sections", () => {
  // The shown entries of a choice list, opened and closed again with Escape.
  const listed = async (s, select) => {
    const entries = await openList(s, select);
    await s.keys({ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" });
    await s.waitFor("return ![...document.querySelectorAll('.n-base-select-menu')].some((m) => m.getClientRects().length > 0)");
    return entries;
  };
  const gpuSelect = ".param-block[data-key='gpuId'] .n-base-selection";

  test("the width strip is 8 pixels from 1 outside the edge, and its outermost pixel drags the width", async () => {
    const app = programRoot(undefined, { engines: true });
    const s = await start(app);
    try {
      const { edge, y } = await s.execute(`const r = document.querySelector('.side-panel').getBoundingClientRect();
        return { edge: Math.round(r.left), y: Math.round(r.top + r.height / 2) };`);
      const under = (x) => s.execute("return document.elementFromPoint(arguments[0], arguments[1])?.className ?? null", x, y);
      const columns = [];
      for (let x = edge - 2; x <= edge + 7; x++) columns.push([x - edge, (await under(x)) === "panel-resizer"]);
      assert.deepEqual(columns, [[-2, false], [-1, true], [0, true], [1, true], [2, true], [3, true], [4, true], [5, true], [6, true], [7, false]]);
      await s.drag(edge - 1, y, edge - 61, y);
      await until(() => `the stored width 380 (stored: ${readConfig(app.root).ui.sidePanelWidth})`, () => readConfig(app.root).ui.sidePanelWidth === 380);
      assert.equal(await s.execute("return document.querySelector('.side-slot').getBoundingClientRect().width"), 380);
    } finally {
      await s.end();
      app.remove();
    }
  });

  test("collapsing and expanding keep the expert section open with the GPU list it showed", async () => {
    const app = programRoot(undefined, { engines: true });
    const s = await start(app);
    try {
      await s.clickCss(".advanced-section .n-collapse-item__header-main");
      await s.waitFor(`return !!document.querySelector(${JSON.stringify(gpuSelect)})`, 60000);
      await s.settled();
      const gpus = await listed(s, gpuSelect);
      assert.equal(gpus[0], "自动（默认）");
      await s.screenshot("panel-advanced-open");
      await s.clickCss(".panel-collapse");
      await s.waitFor("return document.querySelector('.side-slot').getBoundingClientRect().width === 40");
      await s.clickCss(".panel-expand");
      await s.waitFor("return document.querySelector('.side-slot').getBoundingClientRect().width === 320");
      // At once, without another look for GPUs: no note, the same choices.
      assert.equal(await s.execute("return !!document.querySelector('.advanced-section .n-collapse-item--active')"), true);
      assert.equal(await s.execute(`return !!document.querySelector(${JSON.stringify(gpuSelect)})`), true);
      assert.equal(await s.execute("return document.querySelector('.gpu-note')?.textContent ?? null"), null);
      assert.deepEqual(await listed(s, gpuSelect), gpus);
      await s.screenshot("panel-advanced-after-toggle");
    } finally {
      await s.end();
      app.remove();
    }
  });

  test("a stored width far out of bounds shows the widest panel, and is stored again only once the width is dragged", async () => {
    const huge = 4000000000;
    const app = programRoot((root) => writeConfig(root, { theme: "light", locale: "en-US", ui: { sidePanelCollapsed: false, sidePanelWidth: huge } }), {
      engines: true,
    });
    const s = await start(app);
    try {
      const widths = () =>
        s.execute(`const w = (css) => document.querySelector(css).getBoundingClientRect().width;
          return { panel: w('.side-slot'), view: w('.image-view'), page: innerWidth };`);
      const shown = await widths();
      assert.deepEqual(shown, { panel: 560, view: shown.page - 560, page: shown.page });
      await s.screenshot("panel-stored-huge-en-light");
      // Other saves leave the hand-written width alone.
      await s.clickCss(".titlebar button.theme");
      await until("the stored theme", () => readConfig(app.root).theme === "dark");
      assert.equal(readConfig(app.root).ui.sidePanelWidth, huge);
      const { edge, y } = await s.execute(`const r = document.querySelector('.side-panel').getBoundingClientRect();
        return { edge: Math.round(r.left), y: Math.round(r.top + r.height / 2) };`);
      await s.drag(edge + 2, y, edge + 102, y);
      await until(() => `the stored width 460 (stored: ${readConfig(app.root).ui.sidePanelWidth})`, () => readConfig(app.root).ui.sidePanelWidth === 460);
      assert.equal((await widths()).panel, 460);
    } finally {
      await s.end();
      app.remove();
    }
  });
});

describe("other starts", () => {
  test("without any engine, start-up ends in the overlay naming the engine, above the no-engine hint", async () => {
    const app = programRoot();
    const s = await start(app);
    try {
      const [block] = await s.execute(overlay);
      assert.match(block, /^\[Vue 错误: .+\]\n未知引擎: realesrgan$/);
      assert.ok(await s.execute("return !!document.querySelector('.engine-pack-hint')"));
      await s.screenshot("page-no-engine");
    } finally {
      await s.end();
      app.remove();
    }
  });

  test("a stored engine whose folder is gone: the overlay names it; once closed another engine is stored and pictures come in", async () => {
    const app = programRoot(
      (root) => {
        writeConfig(root, { engineId: "realesrgan", modelId: "realesr-animevideov3" });
        fs.rmSync(path.join(root, "engines", "realesrgan"), { recursive: true });
      },
      { engines: true },
    );
    let s = await start(app);
    try {
      const [block] = await s.execute(overlay);
      assert.match(block, /^\[Vue 错误: .+\]\n未知引擎: realesrgan$/);
      await s.clickCss("pre.kavo-error-overlay input.kavo-error-close");
      assert.deepEqual(await s.execute(overlay), []);

      await s.clickCss(".titlebar button.settings");
      await s.waitFor("return !!document.querySelector('.settings-dialog')");
      await s.settled();
      // The dialog lists the models of the stored engine, which fails the same way.
      await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length > 0");
      await s.screenshot("overlay-gone-engine-settings");
      await s.keys({ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" });
      await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length === 0");
      await choose(s, ".settings-engine", "waifu2x");
      await s.waitFor("return document.querySelector('.settings-model').textContent.includes('CUnet')");
      await s.clickCss(".settings-confirm");
      await until("the stored engine", () => readConfig(app.root).engineId === "waifu2x");
      assert.equal(readConfig(app.root).modelId, "cunet");

      const dropped = path.join(app.root, "dropped.png");
      fs.writeFileSync(dropped, png(8, 6));
      const w = xWindow(PRODUCT);
      await x11Helper([dropped, String(w.x + 300), String(w.y + 300)], 30000);
      await s.waitFor("return document.querySelector('.statusbar .source').textContent.includes('dropped.png')");
      assert.deepEqual(await s.execute(overlay), []);

      await s.end();
      s = await start(app);
      assert.deepEqual(await s.execute(overlay), []);
      assert.equal(await s.text(".engine-select"), "waifu2x");
    } finally {
      await s.end();
      app.remove();
    }
  });

  test("the overlay's close control in both themes and both languages", async () => {
    for (const [theme, locale, label] of [
      ["dark", "zh-CN", "关闭"],
      ["light", "zh-CN", "关闭"],
      ["dark", "en-US", "Close"],
      ["light", "en-US", "Close"],
    ]) {
      const app = programRoot((root) => writeConfig(root, { theme, locale }));
      const s = await start(app);
      try {
        assert.match((await s.execute(overlay))[0], /^\[Vue 错误: .+\]\n未知引擎: realesrgan$/);
        assert.deepEqual(await s.execute(topClose), { label, shown: true });
        await s.screenshot(`overlay-close-${theme}-${locale}`);
        await s.keys({ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" });
        await s.waitFor("return document.querySelectorAll('pre.kavo-error-overlay').length === 0");
        await s.screenshot(`overlay-closed-${theme}-${locale}`);
      } finally {
        await s.end();
        app.remove();
      }
    }
  });

  test("in English and the light theme every text of the page is English, also at the minimum size", async () => {
    const app = programRoot((root) => writeConfig(root, { theme: "light", locale: "en-US", engineId: "waifu2x", modelId: "cunet" }), {
      engines: true,
    });
    const s = await start(app);
    try {
      assert.equal(await s.execute("return document.documentElement.classList.contains('dark')"), false);
      // Everything but the stored window title is in English.
      const cjk = await s.execute(`const t = document.body.innerText.replace(${JSON.stringify(PRODUCT)}, "");
        return t.match(/[\\u3000-\\u9fff\\uff00-\\uffef]+/g);`);
      assert.equal(cjk, null);
      assert.equal(await s.text(".model-select"), "CUnet (High Quality)");
      assert.equal(await statusSource(s), "No image");
      await s.screenshot("page-en-light");
      await s.setRect({ width: 960, height: 600 });
      await until("the minimum size", () => xWindow(PRODUCT)?.width === 960);
      await s.waitFor("return innerWidth === 960");
      await s.screenshot("page-en-light-960x600");
    } finally {
      await s.end();
      app.remove();
    }
  });
});
