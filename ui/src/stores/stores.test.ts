import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { frontendConfigDefaults, imageEntry, type EngineInfo, type ModelInfo, type ParamSpec, type ProcessResult } from "../api";
import { modelInfo, paramSpec } from "../test/fixtures";
import { held, installFakeHost, settle, type FakeHost } from "../test/fakeHost";
import { buildOptions, noModelText, useEngineStore, useImageStore, useSettingsStore, useUiStore } from ".";

const paths = {
  root: "/k",
  engines: "/k/engines",
  assets: "/k/assets",
  configDir: "/k/config",
  configFile: "/k/config/config.json",
  cacheDir: "/k/cache",
  logsDir: "/k/logs",
  webviewDir: "/k/webview-data",
  sep: "/",
};

const model = modelInfo;
const spec = (key: string, over: Partial<ParamSpec> = {}) => paramSpec({ key, label: key, ...over });

const engines: EngineInfo[] = [
  { id: "realesrgan", nameKey: "engine.realesrgan.name", name: null, advanced: [spec("tileSize", { type: "int", default: 0, minNonZero: 32 })] },
  { id: "waifu2x", nameKey: "engine.waifu2x.name", name: null, advanced: [] },
];
const modelsOf: Record<string, ModelInfo[]> = {
  realesrgan: [model("realesrgan-x4plus"), model("realesr-animevideov3", { scales: [2, 3, 4], defaultScale: 2 })],
  waifu2x: [model("cunet", { scales: [1, 2], denoiseLevels: [-1, 0, 1, 2, 3], defaultScale: 2, defaultDenoise: -1 })],
  empty: [],
};
const probeOf = (path: string) => ({ path, width: 8, height: 6, format: "png", size: 100 });
const success = (outputPath: string): ProcessResult => ({
  success: true,
  cancelled: false,
  outputPath,
  durationMs: 1234,
  errorCode: null,
  error: null,
  stderr: "",
});

let host: FakeHost;

function backEnd(): FakeHost {
  return installFakeHost({
    get_app_paths: () => paths,
    config_get: () => ({ ...frontendConfigDefaults(), theme: "light" }),
    config_set: (a) => a.config,
    engine_list: () => engines,
    engine_list_models: (a) => {
      const list = modelsOf[a.engineId as string];
      if (!list) throw `未知引擎: ${a.engineId}`;
      return list;
    },
    engine_list_gpus: () => ({ gpus: [{ id: "0", name: "llvmpipe" }], supportsCpu: true }),
    image_probe: (a) => probeOf(a.path as string),
    engine_run: (a) => success((a.req as { outputPath: string }).outputPath),
    engine_cancel: () => true,
  });
}

beforeEach(() => {
  setActivePinia(createPinia());
  host = backEnd();
});
afterEach(() => {
  vi.useRealTimers();
  delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
});

/** The engine store after start-up with realesrgan and a loaded source. */
async function ready() {
  const engine = useEngineStore();
  await engine.init("realesrgan", "realesrgan-x4plus");
  await useImageStore().loadPath("/pics/cat.png");
  host.sent.length = 0;
  return engine;
}

const engineState = (e: ReturnType<typeof useEngineStore>) => ({
  phase: e.phase,
  durationMs: e.durationMs,
  errorCode: e.errorCode,
  errorText: e.errorText,
});

describe("settings store", () => {
  it("starts on the defaults and adopts the stored record on load", async () => {
    const s = useSettingsStore();
    expect(s.config).toEqual(frontendConfigDefaults());
    await s.load();
    expect(s.config.theme).toBe("light");
  });

  it("falls back to the defaults, silently, when the settings cannot be read", async () => {
    host.handlers.config_get = () => {
      throw "读取配置失败";
    };
    const s = useSettingsStore();
    s.config.theme = "light";
    await expect(s.load()).resolves.toBeUndefined();
    expect(s.config).toEqual(frontendConfigDefaults());
  });

  it("sends the whole record and adopts what the back end stored", async () => {
    host.handlers.config_set = (a) => ({ ...(a.config as object), windowTitle: "as stored" });
    const s = useSettingsStore();
    s.config.theme = "light";
    await s.save();
    expect(host.sent.at(-1)).toEqual({ cmd: "config_set", args: { config: { ...frontendConfigDefaults(), theme: "light" } } });
    expect(s.config.windowTitle).toBe("as stored");
  });

  it("keeps local edits and passes the message on when storing fails", async () => {
    host.handlers.config_set = () => {
      throw "Permission denied (os error 13)";
    };
    const s = useSettingsStore();
    s.config.locale = "en-US";
    await expect(s.save()).rejects.toBe("Permission denied (os error 13)");
    expect(s.config.locale).toBe("en-US");
  });

  it("sends overlapping saves one after another and never lets an older reply win", async () => {
    const h = held<unknown>();
    host.handlers.config_set = h.handler;
    const s = useSettingsStore();
    s.config.theme = "light";
    const first = s.save();
    s.config.theme = "dark";
    s.config.ui.sidePanelWidth = 400;
    const second = s.save();
    await settle();
    expect(h.waiting).toHaveLength(1); // the second waits for the first reply
    h.waiting[0].resolve((h.waiting[0].args as { config: unknown }).config);
    await first;
    expect(s.config.theme).toBe("dark"); // the older reply is not adopted
    await settle();
    expect(h.waiting).toHaveLength(2);
    expect(h.waiting[1].args).toMatchObject({ config: { theme: "dark", ui: { sidePanelWidth: 400 } } });
    h.waiting[1].resolve(h.waiting[1].args.config);
    await second;
    expect(s.config).toMatchObject({ theme: "dark", ui: { sidePanelWidth: 400 } });
  });

  it("goes on with later saves after one failed", async () => {
    let n = 0;
    host.handlers.config_set = (a) => {
      if (n++ === 0) throw "disk full";
      return a.config;
    };
    const s = useSettingsStore();
    const first = s.save();
    const second = s.save();
    await expect(first).rejects.toBe("disk full");
    await expect(second).resolves.toBeUndefined();
  });
});

describe("image store", () => {
  it("makes a probed file the source, loaded through its asset URL, and drops the result", async () => {
    const img = useImageStore();
    img.setResult(probeOf("/cache/r.png"));
    expect(img.hasResult).toBe(true);
    host.handlers.image_probe = () => probeOf("/real/path.png");
    await img.loadPath("/link.png");
    expect(img.source).toEqual({ meta: probeOf("/real/path.png"), url: "asset://localhost/%2Freal%2Fpath.png" });
    expect([img.hasSource, img.result, img.hasResult]).toEqual([true, null, false]);
  });

  it("changes nothing when the probe fails", async () => {
    const img = useImageStore();
    await img.loadPath("/a.png");
    img.setResult(probeOf("/cache/r.png"));
    const before = { source: img.source, result: img.result };
    host.handlers.image_probe = () => {
      throw "The image format could not be determined";
    };
    await expect(img.loadPath("/notes.txt")).rejects.toBe("The image format could not be determined");
    expect({ source: img.source, result: img.result }).toEqual(before);
  });
});

describe("engine store: choosing", () => {
  it.each([
    ["the preferred model when listed", "realesrgan", "realesr-animevideov3", "realesr-animevideov3", 2],
    ["the first model when the preferred one is missing", "realesrgan", "gone", "realesrgan-x4plus", 4],
    ["nothing for an engine without models", "empty", "x", "", 4],
  ])("init takes %s", async (_n, id, preferred, expected, scale) => {
    const e = useEngineStore();
    await e.init(id, preferred);
    expect([e.engineId, e.modelId, e.scale]).toEqual([id, expected, scale]);
    expect(e.currentModel?.id ?? "").toBe(expected);
    expect(host.names()).toEqual(["get_app_paths", "engine_list", "engine_list_models"]);
  });

  it("an engine without models has no current model, scales or denoise levels", async () => {
    const e = useEngineStore();
    await e.init("empty", "");
    expect([e.currentModel, e.availableScales, e.availableDenoise, e.supportsDenoise]).toEqual([null, [], [], false]);
  });

  it("sets the engine id before its models arrive, and leaves the models when they cannot be listed", async () => {
    const e = useEngineStore();
    await e.init("realesrgan", "realesrgan-x4plus");
    const before = { models: e.models, modelId: e.modelId };
    const h = held<ModelInfo[]>();
    host.handlers.engine_list_models = h.handler;
    const p = e.selectEngine("nope");
    await settle();
    expect(e.engineId).toBe("nope");
    h.waiting[0].reject("未知引擎: nope");
    await expect(p).rejects.toBe("未知引擎: nope");
    expect({ models: e.models, modelId: e.modelId }).toEqual(before);
    expect(e.engineId).toBe("nope");
  });

  it("asks for the engine list only while it is empty", async () => {
    const e = useEngineStore();
    await e.selectEngine("waifu2x");
    await e.selectEngine("realesrgan");
    expect(host.names()).toEqual(["engine_list", "engine_list_models", "engine_list_models"]);
    expect(e.currentAdvancedSpecs.map((s) => s.key)).toEqual(["tileSize"]);
  });

  it("keeps the models of the engine chosen last when replies cross", async () => {
    const e = useEngineStore();
    await e.loadEngines();
    const h = held<ModelInfo[]>();
    host.handlers.engine_list_models = h.handler;
    const a = e.selectEngine("waifu2x");
    const b = e.selectEngine("realesrgan");
    await settle();
    h.waiting[1].resolve(modelsOf.realesrgan);
    h.waiting[0].resolve(modelsOf.waifu2x);
    await Promise.all([a, b]);
    expect([e.engineId, e.modelId]).toEqual(["realesrgan", "realesrgan-x4plus"]);
  });

  it("selectModel takes the model's defaults, and ignores an unknown id", async () => {
    const e = useEngineStore();
    await e.init("waifu2x", "cunet");
    expect([e.modelId, e.scale, e.denoise]).toEqual(["cunet", 2, -1]);
    e.selectModel("unknown");
    expect([e.modelId, e.scale, e.denoise]).toEqual(["cunet", 2, -1]);
  });

  it.each([
    // scale asked, denoise before, expected scale, expected denoise
    [1, -1, 1, 0],
    [1, 2, 1, 2],
    [2, -1, 2, -1],
    [3, -1, 2, -1], // not offered: nothing changes
  ])("setScale(%i) with denoise %i gives scale %i, denoise %i", async (asked, before, scale, denoise) => {
    const e = useEngineStore();
    await e.init("waifu2x", "cunet");
    e.setDenoise(before);
    e.setScale(asked);
    expect([e.scale, e.denoise]).toEqual([scale, denoise]);
  });

  it.each([
    [3, 3],
    [4, -1], // not a level of the model
  ])("setDenoise(%i) gives %i", async (level, expected) => {
    const e = useEngineStore();
    await e.init("waifu2x", "cunet");
    e.setDenoise(level);
    expect(e.denoise).toBe(expected);
  });

  it("takes the path separator from the folders, and '/' when it is empty, fetching them once", async () => {
    host.handlers.get_app_paths = () => ({ ...paths, sep: "" });
    const e = useEngineStore();
    e.pathSep = "x";
    await e.init("realesrgan", "");
    await e.init("realesrgan", "");
    expect(e.pathSep).toBe("/");
    expect(host.names().filter((n) => n === "get_app_paths")).toHaveLength(1);
  });

  it("lists an engine's GPUs once, and asks again after a failure", async () => {
    const e = useEngineStore();
    let fail = true;
    host.handlers.engine_list_gpus = () => {
      if (fail) throw "枚举 GPU 失败";
      return { gpus: [], supportsCpu: false };
    };
    await expect(e.loadGpus("realesrgan")).rejects.toBe("枚举 GPU 失败");
    fail = false;
    const first = await e.loadGpus("realesrgan");
    expect(await e.loadGpus("realesrgan")).toBe(first);
    await e.loadGpus("waifu2x");
    expect(host.sent.map((s) => s.args.engineId)).toEqual(["realesrgan", "realesrgan", "waifu2x"]);
  });
});

describe("engine store: run", () => {
  it("sends the request with a result name stamped in local time, then shows the probed result", async () => {
    const e = await ready();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 0, 5, 7, 8, 9));
    await e.run();
    const sent = host.sent.find((s) => s.cmd === "engine_run")!.args.req;
    expect(sent).toEqual({
      engineId: "realesrgan",
      modelId: "realesrgan-x4plus",
      scale: 4,
      denoise: 0,
      inputPath: "/pics/cat.png",
      outputPath: "/k/cache/result-260105-070809.png",
      outputFormat: "png",
      options: { tileSize: 0 },
    });
    expect(host.names()).toEqual(["engine_run", "image_probe"]);
    expect(useImageStore().result?.meta.path).toBe("/k/cache/result-260105-070809.png");
    expect(engineState(e)).toEqual({ phase: "success", durationMs: 1234, errorCode: null, errorText: "" });
  });

  it("keeps with the result the scale it was made at, whatever the panel chooses afterwards", async () => {
    const e = await ready();
    await e.selectEngine("realesrgan", "realesr-animevideov3");
    e.setScale(3);
    await e.run();
    e.setScale(2);
    expect([useImageStore().result?.scale, e.scale, e.cacheDir]).toEqual([3, 2, "/k/cache"]);
  });

  it("joins the cache folder and the name with the back end's separator", async () => {
    host.handlers.get_app_paths = () => ({ ...paths, cacheDir: "C:\\kavo\\cache", sep: "\\" });
    const e = await ready();
    await e.run();
    expect((host.sent[0].args.req as { outputPath: string }).outputPath).toMatch(/^C:\\kavo\\cache\\result-\d{6}-\d{6}\.png$/);
  });

  const ended = (over: Partial<ProcessResult>): ProcessResult => ({ ...success("/k/cache/r.png"), ...over });
  it.each([
    ["cancelled", ended({ success: false, cancelled: true, errorCode: "CANCELLED", error: "已取消" }), { phase: "idle", durationMs: 1234, errorCode: null, errorText: "" }],
    ["an engine failure", ended({ success: false, errorCode: "OUT_OF_MEMORY", error: "vkAllocateMemory failed" }), { phase: "error", durationMs: 1234, errorCode: "OUT_OF_MEMORY", errorText: "vkAllocateMemory failed" }],
    ["a failure without a message", ended({ success: false, errorCode: "PROCESS_FAILED", error: null }), { phase: "error", durationMs: 1234, errorCode: "PROCESS_FAILED", errorText: "" }],
    ["success without an output path", ended({ outputPath: null }), { phase: "error", durationMs: 1234, errorCode: null, errorText: "" }],
  ])("a run that ends %s", async (_n, result, expected) => {
    host.handlers.engine_run = () => result;
    const e = await ready();
    await e.run();
    expect(engineState(e)).toEqual(expected);
    expect(host.names()).toEqual(["engine_run"]);
    expect(useImageStore().result).toBeNull();
  });

  it.each([
    ["engine_run", "invalid args `{}` for command `engine_run`: missing field"],
    ["image_probe", "The image format could not be determined"],
  ])("a failing %s command ends the run in error and still reaches the caller", async (cmd, message) => {
    const e = await ready();
    host.handlers[cmd] = () => {
      throw message;
    };
    await expect(e.run()).rejects.toBe(message);
    expect(engineState(e)).toMatchObject({ phase: "error", errorCode: "PROCESS_FAILED", errorText: message });
    expect(useImageStore().result).toBeNull();
  });

  it("without a model ends in error naming the engine, and sends nothing", async () => {
    const e = useEngineStore();
    await e.init("empty", "");
    await useImageStore().loadPath("/pics/cat.png");
    host.sent.length = 0;
    e.durationMs = 77;
    await e.run();
    expect(engineState(e)).toEqual({ phase: "error", durationMs: 77, errorCode: "INVALID_PARAMS", errorText: noModelText("empty") });
    expect(e.errorText).toBe("当前引擎（empty）没有可用模型，请重新选择引擎，或检查程序目录下的 engines 是否完整");
    expect(host.sent).toEqual([]);
  });

  it("does nothing without a source", async () => {
    const e = useEngineStore();
    await e.init("realesrgan", "");
    host.sent.length = 0;
    await e.run();
    expect(engineState(e)).toEqual({ phase: "idle", durationMs: 0, errorCode: null, errorText: "" });
    expect(host.sent).toEqual([]);
  });

  it("starts no second run while one is active, also before the folders are known", async () => {
    const paths$ = held<typeof paths>();
    host.handlers.get_app_paths = paths$.handler;
    const run$ = held<ProcessResult>();
    host.handlers.engine_run = run$.handler;
    const e = useEngineStore();
    const init = e.init("realesrgan", "");
    await settle();
    paths$.waiting[0].resolve(paths);
    await init;
    await useImageStore().loadPath("/pics/cat.png");
    const first = e.run();
    await e.run();
    await settle();
    expect(e.phase).toBe("running");
    expect(run$.waiting).toHaveLength(1);
    run$.waiting[0].resolve(success("/k/cache/r.png"));
    await first;
    expect(e.phase).toBe("success");
  });

  it("clears the last error when a run starts, and leaves the run's state alone while choosing", async () => {
    host.handlers.engine_run = () => ({ ...success(""), success: false, errorCode: "TIMEOUT", error: "超时" });
    const e = await ready();
    await e.run();
    const run$ = held<ProcessResult>();
    host.handlers.engine_run = run$.handler;
    const p = e.run();
    await settle();
    expect(engineState(e)).toEqual({ phase: "running", durationMs: 1234, errorCode: null, errorText: "" });
    // Scale and the source stay editable during a run; none of it touches the run's state.
    e.setScale(2);
    await e.cancel();
    await useImageStore().loadPath("/pics/dog.png");
    expect(e.phase).toBe("running");
    run$.waiting[0].resolve({ ...success(""), success: false, cancelled: true, durationMs: 50 });
    await p;
    expect(engineState(e)).toEqual({ phase: "idle", durationMs: 50, errorCode: null, errorText: "" });
    expect(host.names()).toContain("engine_cancel");
  });

  // A file opened again is read afresh: it may hold other pixels now, so a
  // result made from what it held before belongs to it no more than to
  // another file. Opened while the run works, or while its result is probed.
  it.each([
    ["another file, during the run", "/pics/dog.png", "engine_run"],
    ["the same file again, during the run", "/pics/cat.png", "engine_run"],
    ["another file, while the result is probed", "/pics/dog.png", "image_probe"],
    ["the same file again, while the result is probed", "/pics/cat.png", "image_probe"],
  ] as const)("never pairs a result with a picture opened after its run began: %s", async (_what, reopened, heldCommand) => {
    // Only the run's own command waits; opening the file is answered at once.
    const reply$ = held<unknown>();
    const answer = host.handlers[heldCommand];
    host.handlers[heldCommand] = (a) => (heldCommand === "image_probe" && !String(a.path).startsWith("/k/cache/") ? answer(a) : reply$.handler(a));
    const e = await ready();
    const p = e.run();
    await settle();
    expect(reply$.waiting).toHaveLength(1);
    await useImageStore().loadPath(reopened);
    reply$.waiting[0].resolve(answer(reply$.waiting[0].args));
    await p;
    expect(useImageStore().source?.meta.path).toBe(reopened);
    expect(useImageStore().result).toBeNull();
    expect([e.phase, e.durationMs]).toEqual(["idle", 1234]);
  });

  it("loading another source after a success drops the result but keeps the run's state", async () => {
    const e = await ready();
    await e.run();
    await useImageStore().loadPath("/pics/dog.png");
    expect(useImageStore().result).toBeNull();
    expect([e.phase, e.durationMs]).toEqual(["success", 1234]);
  });

  it("sends the stored expert parameters of the engine, checked against their specs", async () => {
    const e = await ready();
    useSettingsStore().config.engineAdvanced.realesrgan = { tileSize: 8, stray: 1 };
    await e.run();
    expect((host.sent[0].args.req as { options: unknown }).options).toEqual({ tileSize: 0 });
    expect(useSettingsStore().config.engineAdvanced.realesrgan).toEqual({ tileSize: 8, stray: 1 });
  });
});

describe("buildOptions", () => {
  const specs = [
    spec("tile", { type: "int", default: 0, minNonZero: 16 }),
    spec("gpu", { default: "auto", pattern: "^(auto|-?\\d+)$" }),
    spec("tta", { type: "boolean", default: false }),
    spec("threads", { default: null }),
    spec("level", { type: "float", min: 0, max: 3, default: 1.5 }),
  ];
  it.each([
    ["nothing stored: the defaults, keys without one left out", undefined, { tile: 0, gpu: "auto", tta: false, level: 1.5 }],
    ["valid stored values", { tile: 16, gpu: "1", tta: true, threads: "1:2:2", level: 3 }, { tile: 16, gpu: "1", tta: true, threads: "1:2:2", level: 3 }],
    ["null stored: the default", { tile: null, gpu: null, threads: null }, { tile: 0, gpu: "auto", tta: false, level: 1.5 }],
    ["values failing their check: the default", { tile: 8, gpu: "cuda", level: 4 }, { tile: 0, gpu: "auto", tta: false, level: 1.5 }],
    ["text that is no number passes unchanged", { tile: "abc" }, { tile: "abc", gpu: "auto", tta: false, level: 1.5 }],
    ["undeclared keys are dropped", { other: 1, tta: 0 }, { tile: 0, gpu: "auto", tta: 0, level: 1.5 }],
  ])("%s", (_n, stored, expected) => {
    const copy = stored && JSON.parse(JSON.stringify(stored));
    expect(buildOptions(specs, stored as never)).toEqual(expected);
    expect(stored).toEqual(copy);
  });
});

describe("ui store", () => {
  it.each([
    ["toggleSidePanel", { sidePanelCollapsed: false }, { sidePanelCollapsed: true }],
    ["toggleCompare", { compareMode: false, dividerPosition: 0.2 }, { compareMode: true, dividerPosition: 0.5 }],
    ["toggleCompare", { compareMode: true, dividerPosition: 0.2 }, { compareMode: false, dividerPosition: 0.2 }],
    ["toggleOrientation", { dividerOrientation: "vertical", dividerPosition: 0.3 }, { dividerOrientation: "horizontal", dividerPosition: 0.3 }],
    ["toggleOrientation", { dividerOrientation: "horizontal" }, { dividerOrientation: "vertical" }],
    ["resetDivider", { dividerPosition: 0.9 }, { dividerPosition: 0.5 }],
  ] as const)("%s", (action, before, after) => {
    const ui = useUiStore();
    ui.$patch(before as never);
    ui[action]();
    expect(ui.$state).toMatchObject(after);
  });

  // Whoever sets a result, the view compares it with its source from the middle; the orientation stays.
  const info = (path: string) => ({ path, width: 8, height: 6, format: "png", size: 100 });
  const image = () => useImageStore();
  it.each([
    ["a run's result", [false, 0.2], () => image().setResult(info("/k/cache/r.png"), 2), [true, 0.5]],
    ["a result set as it is", [false, 0.8], () => (image().result = imageEntry(info("/k/r.png"))), [true, 0.5]],
    [
      "a newer result after comparing was turned off",
      [true, 0.3],
      () => {
        image().setResult(info("/k/cache/a.png"));
        useUiStore().toggleCompare();
        image().setResult(info("/k/cache/b.png"));
      },
      [true, 0.5],
    ],
    [
      "a new source, which drops the result",
      [true, 0.3],
      async () => {
        image().setResult(info("/k/cache/r.png"));
        useUiStore().dividerPosition = 0.7;
        await image().loadPath("/pics/dog.png");
      },
      [false, 0.7],
    ],
  ] as const)("%s: comparing and the divider", async (_n, [compareMode, dividerPosition], act, [comparing, position]) => {
    const ui = useUiStore();
    ui.$patch({ compareMode, dividerPosition, dividerOrientation: "horizontal" });
    await act();
    expect([ui.compareMode, ui.dividerPosition, ui.dividerOrientation]).toEqual([comparing, position, "horizontal"]);
  });

  // Start-up hands over the stored width, which the settings file may hold as any unsigned number.
  it.each([
    [420, 420],
    [260, 260],
    [560, 560],
    [4000000000, 560],
    [4294967295, 560],
    [561, 560],
    [259, 260],
    [0, 260],
    [-40, 260],
    [333.5, 334],
    [300.4, 300],
    [Infinity, 560],
    [-Infinity, 260],
    [NaN, 320],
    ["400", 320],
    [null, 320],
    [undefined, 320],
  ])("the side panel width set to %o shows as %d", (value, shown) => {
    const ui = useUiStore();
    ui.sidePanelWidth = value as number;
    expect(ui.sidePanelWidth).toBe(shown);
    expect(ui.$state.sidePanelWidth).toBe(shown);
  });

  it("starts with the layout and dialog flags of a fresh page", () => {
    expect(useUiStore().$state).toEqual({
      sidePanelCollapsed: false,
      sidePanelWidth: 320,
      sidePanelResizing: false,
      compareMode: false,
      dividerPosition: 0.5,
      dividerOrientation: "vertical",
      settingsOpen: false,
      aboutOpen: false,
      saveOpen: false,
      previewOpen: false,
      previewIndex: 0,
      fileDragging: false,
    });
  });
});
