import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { nextTick } from "vue";
import { frontendConfigDefaults } from "../api";
import { locale, setLocale } from "../i18n";
import { useEngineStore, useImageStore, useSettingsStore, useUiStore } from "../stores";
import { installFakeHost, reject, settle, type FakeHost } from "../test/fakeHost";
import { modelInfo } from "../test/fixtures";
import { onDragDrop, onPaste, onShortcut, startUp, watchSettings } from "./startup";
import { zoomModel } from "./zoom";

const stored = {
  ...frontendConfigDefaults(),
  theme: "light",
  locale: "en-US",
  engineId: "waifu2x",
  modelId: "cunet",
  ui: { sidePanelCollapsed: true, sidePanelWidth: 444 },
};
let host: FakeHost;
let win: EventTarget & { addEventListener: Window["addEventListener"] };

beforeEach(() => {
  setActivePinia(createPinia());
  setLocale("zh-CN");
  document.documentElement.classList.remove("dark");
  host = installFakeHost({
    config_get: () => stored,
    config_set: (a) => a.config,
    get_app_paths: () => ({ cacheDir: "/c", sep: "/" }),
    engine_list: () => [{ id: "waifu2x", nameKey: "engine.waifu2x.name", name: null, advanced: [] }],
    engine_list_models: (a) => {
      if (a.engineId !== "waifu2x") throw `未知引擎: ${a.engineId}`;
      return [modelInfo("cunet", { scales: [1, 2], defaultScale: 2 })];
    },
    "plugin:event|listen": (a) => a.handler,
    "plugin:dialog|open": () => null,
    "plugin:window|set_title": () => null,
    image_probe: (a) => ({ path: a.path, width: 1, height: 1, format: "png", size: 1 }),
    clipboard_save_image: () => ({ path: "/c/clipboard-1.png", width: 1, height: 1, format: "png", size: 1 }),
    engine_run: () => ({ success: false, cancelled: true, outputPath: null, durationMs: 1, errorCode: null, error: null, stderr: "" }),
  });
  win = new EventTarget() as typeof win;
});
afterEach(() => {
  delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
});

const keydown = (key: string, ctrlKey = true) => new KeyboardEvent("keydown", { key, ctrlKey, cancelable: true });

describe("start-up", () => {
  it("loads the settings, applies them, chooses the engine, then subscribes to drops and installs the handlers", async () => {
    const spy = vi.spyOn(win, "addEventListener");
    await startUp(win as unknown as Window);
    expect(host.names()).toEqual([
      "config_get",
      "get_app_paths",
      "engine_list",
      "engine_list_models",
      ...Array(4).fill("plugin:event|listen"),
    ]);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(locale.value).toBe("en-US");
    expect([useUiStore().sidePanelCollapsed, useUiStore().sidePanelWidth]).toEqual([true, 444]);
    expect([useEngineStore().engineId, useEngineStore().modelId]).toEqual(["waifu2x", "cunet"]);
    expect(spy.mock.calls.map(([type]) => type)).toEqual(["keydown", "paste"]);
  });

  it.each([
    ["the stored engine is gone", "config_get", () => ({ ...stored, engineId: "realesrgan" }), "未知引擎: realesrgan"],
    ["the engine list is refused", "engine_list", () => reject("Permission denied (os error 13)"), "Permission denied (os error 13)"],
    ["the folders cannot be had", "get_app_paths", () => reject("Permission denied (os error 13)"), "Permission denied (os error 13)"],
  ])("where %s, the failure still reaches the caller, and drops, shortcuts and paste work", async (_n, cmd, handler, message) => {
    host.handlers[cmd] = handler;
    const spy = vi.spyOn(win, "addEventListener");
    await expect(startUp(win as unknown as Window)).rejects.toBe(message);
    expect(host.names().filter((n) => n === "plugin:event|listen")).toHaveLength(4);
    expect(spy.mock.calls.map(([type]) => type)).toEqual(["keydown", "paste"]);
    host.sent.length = 0;
    win.dispatchEvent(keydown("o"));
    win.dispatchEvent(new Event("paste"));
    await settle();
    expect(host.names()).toEqual(["plugin:dialog|open", "clipboard_save_image", "image_probe"]);
    expect(useImageStore().source?.meta.path).toBe("/c/clipboard-1.png");
  });

  it("ends where the drop subscription fails", async () => {
    host.handlers["plugin:event|listen"] = () => {
      throw "event.listen not allowed";
    };
    const spy = vi.spyOn(win, "addEventListener");
    await expect(startUp(win as unknown as Window)).rejects.toBe("event.listen not allowed");
    expect(spy).not.toHaveBeenCalled();
  });

  it("the theme and language follow the settings; the window title only on a change", async () => {
    watchSettings();
    const settings = useSettingsStore();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    await settle();
    expect(host.names()).toEqual([]);
    settings.config.theme = "solarized";
    settings.config.locale = "fr-FR";
    settings.config.windowTitle = "My KAVO";
    await nextTick();
    await settle();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(locale.value).toBe("fr-FR");
    expect(host.sent).toEqual([{ cmd: "plugin:window|set_title", args: { label: "main", value: "My KAVO" } }]);
  });
});

describe("window handlers", () => {
  it.each([
    ["o", true, "plugin:dialog|open"],
    ["O", true, "plugin:dialog|open"],
    ["Enter", true, "engine_run"],
    ["o", false, null],
    ["Enter", false, null],
    ["s", true, null],
  ])("key %s with Ctrl %s sends %s", async (key, ctrl, cmd) => {
    const engine = useEngineStore();
    await engine.init("waifu2x", "cunet");
    await useImageStore().loadPath("/p.png");
    host.sent.length = 0;
    const e = keydown(key, ctrl);
    onShortcut(e);
    await settle();
    expect(host.names()).toEqual(cmd ? [cmd] : []);
    expect(e.defaultPrevented).toBe(cmd !== null);
  });

  it.each([
    ["=", true, 2.5],
    ["+", true, 2.5],
    ["-", true, 1.6],
    ["0", true, 8], // fitted: 100 × 50 in 800 × 600
    ["1", true, 1],
    ["=", false, 2],
    ["9", true, 2],
  ])("zoom key %s with Ctrl %s from 200 %% leaves the view at scale %d", (key, ctrl, scale) => {
    zoomModel.setContainer(800, 600);
    zoomModel.setImage(100, 50);
    zoomModel.actual();
    zoomModel.zoomAt(2, 400, 300);
    const e = keydown(key, ctrl);
    onShortcut(e);
    expect(zoomModel.scale).toBeCloseTo(scale);
    expect(e.defaultPrevented).toBe(scale !== 2);
  });

  it("a pasted picture becomes the source; a clipboard without one changes nothing and says nothing", async () => {
    const image = useImageStore();
    onPaste();
    await settle();
    expect(image.source?.meta.path).toBe("/c/clipboard-1.png");
    host.handlers.clipboard_save_image = () => {
      throw "剪贴板中没有可用的图片";
    };
    onPaste();
    await settle();
    expect(image.source?.meta.path).toBe("/c/clipboard-1.png");
  });

  it.each([
    ["enter", [], true, []],
    ["over", [], true, []],
    ["leave", [], false, []],
    ["drop", ["/a.png", "/b.png", "/c.png"], false, ["/a.png"]],
    ["drop", [], false, []],
  ] as const)("a drag %s with %j: dragging %s, probes %j", async (type, paths, dragging, probed) => {
    const ui = useUiStore();
    ui.fileDragging = type === "leave" || type === "drop";
    onDragDrop({ type, paths: [...paths], position: { x: 0, y: 0 } });
    await settle();
    expect(ui.fileDragging).toBe(dragging);
    expect(host.sent.map((s) => s.args.path)).toEqual(probed);
  });

  it.each([
    [[], "rejects with the host's reason", []],
    [["/a.png"], "loads the file before it", ["/a.png"]],
  ] as const)("a drop the host could name only in part, with %j: %s, and the overlay goes", async (paths, _what, probed) => {
    const ui = useUiStore();
    ui.fileDragging = true;
    const reason = "path contains invalid UTF-8 characters";
    const work = onDragDrop({ type: "drop", paths: [...paths], position: { x: 0, y: 0 }, error: reason });
    expect(ui.fileDragging).toBe(false);
    if (probed.length) await expect(work).resolves.toBeUndefined();
    else await expect(work).rejects.toBe(reason);
    expect(host.sent.map((s) => s.args.path)).toEqual(probed);
  });
});
