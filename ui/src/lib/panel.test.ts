import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { assetUrl, frontendConfigDefaults, type ParamSpec } from "../api";
import { setLocale } from "../i18n";
import { installFakeHost, settle, type FakeHost } from "../test/fakeHost";
import { useSettingsStore, useUiStore } from "../stores";
import { validateParamValue } from "./params";
import {
  catalogueText,
  controlKind,
  denoiseLevels,
  dragWidth,
  engineLabel,
  errorLines,
  gpuChoices,
  gpuNoteKey,
  paramValue,
  persistLayout,
  problemText,
  sampleUrl,
  storeParam,
  switchShows,
} from "./panel";
import { paramSpec } from "../test/fixtures";

const spec = (over: Partial<ParamSpec>) => paramSpec({ label: "k", ...over });

let host: FakeHost;
beforeEach(() => {
  setActivePinia(createPinia());
  host = installFakeHost({ config_set: (a) => a.config });
});
afterEach(() => {
  setLocale("zh-CN");
  delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
});

describe("dragWidth", () => {
  it.each([
    // start width, start x, current x, width
    [320, 1000, 960, 360], // left widens
    [320, 1000, 1030, 290],
    [320, 1000, -5000, 560],
    [320, 1000, 5000, 260],
    [320, 1000.25, 990, 330], // 330.25
    [320, 1000, 989.4, 331], // 330.6
  ])("from %i at x %d, pointer at %d gives %i", (width, x0, x, expected) => {
    const w = dragWidth(width, x0, x);
    expect(w).toBe(expected);
    expect(Number.isInteger(w)).toBe(true);
  });
});

describe("persistLayout", () => {
  it("stores the collapsed flag and a whole width, in one save", async () => {
    const ui = useUiStore();
    ui.sidePanelCollapsed = true;
    ui.sidePanelWidth = 333.7;
    persistLayout();
    await settle();
    expect(host.names()).toEqual(["config_set"]);
    expect((host.sent[0].args.config as { ui: unknown }).ui).toEqual({ sidePanelCollapsed: true, sidePanelWidth: 334 });
  });
});

describe("labels", () => {
  it.each([
    ["a display name wins", { name: "My Engine", nameKey: "engine.realesrgan.name" }, "My Engine"],
    ["else the catalogue's text", { name: null, nameKey: "engine.waifu2x.name" }, "waifu2x"],
    ["an unknown key shows itself", { name: null, nameKey: "engine.other.name" }, "engine.other.name"],
  ])("engine: %s", (_n, e, expected) => {
    expect(engineLabel(e)).toBe(expected);
  });

  it.each([
    ["zh-CN", "model.cunet.name", "CUnet（高质量）"],
    ["en-US", "model.cunet.name", "CUnet (High Quality)"],
    ["zh-CN", "model.mine.name", "model.mine.name"],
    // Another language has no texts of its own, and model texts do not fall back.
    ["fr-FR", "model.cunet.name", "model.cunet.name"],
  ])("model text in %s for %s", (lang, key, expected) => {
    setLocale(lang);
    expect(catalogueText(key)).toBe(expected);
  });
});

describe("sampleUrl", () => {
  it.each([
    ["/k/assets/previews/x4plus/1", "/k/assets/previews/x4plus/1/after.jpg"],
    ["C:\\kavo\\assets\\previews\\cunet\\2\\", "C:/kavo/assets/previews/cunet/2/after.jpg"],
    ["/k/assets/a//", "/k/assets/a/after.jpg"],
  ])("%s", (entry, file) => {
    expect(sampleUrl(entry)).toBe(assetUrl(file));
  });

  it.each(["", "/", "\\\\"])("an entry %j naming no folder gives no picture", (entry) => {
    expect(sampleUrl(entry)).toBeNull();
  });
});

describe("denoiseLevels", () => {
  it.each([
    [[-1, 0, 1, 2, 3], 2, [-1, 0, 1, 2, 3]],
    [[-1, 0, 1, 2, 3], 1, [0, 1, 2, 3]],
    [[], 1, []],
  ])("levels %j at %ix offer %j", (levels, scale, expected) => {
    expect(denoiseLevels(levels, scale)).toEqual(expected);
  });
});

describe("gpuChoices", () => {
  const two = [
    { id: "0", name: "NVIDIA GeForce RTX 3060" },
    { id: "1", name: "llvmpipe" },
  ];
  it.each([
    [
      "with CPU",
      { gpus: two, supportsCpu: true },
      [
        ["自动（默认）", "auto"],
        ["0 · NVIDIA GeForce RTX 3060", "0"],
        ["1 · llvmpipe", "1"],
        ["CPU（-1，仅降噪不放大）", "-1"],
      ],
    ],
    ["without CPU", { gpus: two.slice(1), supportsCpu: false }, [["自动（默认）", "auto"], ["1 · llvmpipe", "1"]]],
    ["an empty list", { gpus: [], supportsCpu: false }, [["自动（默认）", "auto"]]],
  ])("%s", (_n, list, expected) => {
    expect(gpuChoices(list).map((c) => [c.label, c.value])).toEqual(expected);
  });
});

describe("controlKind", () => {
  it.each([
    [{ type: "boolean", optionsFrom: "gpus" }, true, "switch"],
    [{ type: "string", optionsFrom: "gpus" }, true, "gpu"],
    [{ type: "string", optionsFrom: "gpus" }, false, "text"],
    [{ type: "enum", optionsFrom: "gpus" }, false, "text"],
    [{ type: "enum" }, false, "enum"],
    [{ type: "int" }, false, "number"],
    [{ type: "float" }, false, "number"],
    [{ type: "threads" }, false, "text"],
  ])("%j with a GPU list at hand: %s gives %s", (over, listShown, kind) => {
    expect(controlKind(spec(over), listShown)).toBe(kind);
  });
});

describe("switchShows", () => {
  it.each([
    [true, true],
    [1, true],
    ["yes", true],
    ["false", true],
    [false, false],
    [0, false],
    [null, false],
    [undefined, false],
    ["", false],
  ])("%j is %s", (value, on) => {
    expect(switchShows(value)).toBe(on);
  });
});

describe("expert-parameter values", () => {
  const tile = spec({ key: "tile", type: "int", default: 0 });
  it.each([
    ["nothing stored for the engine", {}, 0],
    ["the key absent", { realesrgan: { other: 1 } }, 0],
    ["null stored", { realesrgan: { tile: null } }, 0],
    ["a stored value", { realesrgan: { tile: 200 } }, 200],
    ["a stored text", { realesrgan: { tile: "abc" } }, "abc"],
  ])("%s", (_n, engineAdvanced, expected) => {
    const config = { ...frontendConfigDefaults(), engineAdvanced };
    expect(paramValue(config, "realesrgan", tile)).toBe(expected);
  });

  it("creates the engine's entry when storing, keeps the others, and saves", async () => {
    const settings = useSettingsStore();
    settings.config.engineAdvanced.waifu2x = { tta: true };
    storeParam("realesrgan", "tile", null);
    expect(settings.config.engineAdvanced).toEqual({ waifu2x: { tta: true }, realesrgan: { tile: null } });
    await settle();
    expect(host.names()).toEqual(["config_set"]);
  });
});

describe("problemText", () => {
  it.each([
    ["only a max, above it", { type: "int", max: 3 }, 5, "取值范围 0–3"],
    ["only a min, below it", { type: "float", min: 1 }, 0.5, "取值范围 1–∞"],
    ["both limits", { type: "int", min: 1, max: 64 }, 65, "取值范围 1–64"],
    ["zero or at least the floor", { type: "int", minNonZero: 16 }, 8, "须为 0（自动）或不小于 16"],
    ["a pattern miss", { pattern: "^(auto|-?\\d+)$" }, "cuda", "格式不正确"],
  ])("%s", (_n, over, value, text) => {
    const problem = validateParamValue(spec(over), value);
    expect(problem && problemText(problem)).toBe(text);
  });
});

describe("gpuNoteKey", () => {
  const empty = { gpus: [], supportsCpu: true };
  const one = { gpus: [{ id: "0", name: "gpu" }], supportsCpu: true };
  it.each([
    [true, true, empty, "settings.gpuDetecting"],
    [false, true, null, "settings.gpuFailed"],
    [false, false, empty, "settings.gpuNone"],
    [false, false, one, null],
    [false, false, null, null],
  ])("loading %s, failed %s, list %j: %s", (loading, failed, list, key) => {
    expect(gpuNoteKey(loading, failed, list)).toBe(key);
  });
});

describe("errorLines", () => {
  it.each([
    ["a different text is added", "OUT_OF_MEMORY", "vkAllocateMemory failed", "vkAllocateMemory failed"],
    ["an empty text is left out", "PROCESS_FAILED", "", null],
    ["a text equal to the code's message is not repeated", "CANCELLED", "已取消处理", null],
  ])("%s", (_n, code, text, detail) => {
    expect(errorLines(code, text).detail).toBe(detail);
  });

  it("follows the language", () => {
    setLocale("en-US");
    expect(errorLines("TIMEOUT", "Processing timed out. Reduce the tile size or use a lighter model")).toEqual({
      title: "Processing timed out. Reduce the tile size or use a lighter model",
      detail: null,
    });
  });
});
