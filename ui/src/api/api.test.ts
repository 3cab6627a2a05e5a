import { afterEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as api from ".";
import { kavoCmd, missing } from "../test/builtBackEnd";
import { installFakeHost } from "../test/fakeHost";

const info = { path: "/p/a.png", width: 2, height: 1, format: "png", size: 70 };
const config = api.frontendConfigDefaults();
const req = {
  engineId: "waifu2x",
  modelId: "cunet",
  scale: 2,
  denoise: -1,
  inputPath: "/in.png",
  outputPath: "/out.png",
  outputFormat: "png",
  options: { tta: true },
};

// wrapper call, command name, argument object it must send
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getAppPaths", () => api.getAppPaths(), "get_app_paths", {}],
  ["selfCheck", () => api.selfCheck(), "system_self_check", {}],
  ["listEngines", () => api.listEngines(), "engine_list", {}],
  ["listModels", () => api.listModels("waifu2x"), "engine_list_models", { engineId: "waifu2x" }],
  ["listGpus", () => api.listGpus("realesrgan"), "engine_list_gpus", { engineId: "realesrgan" }],
  ["engineRun", () => api.engineRun(req), "engine_run", { req }],
  ["engineCancel", () => api.engineCancel(), "engine_cancel", {}],
  ["imageProbe", () => api.imageProbe("/a b/c.png"), "image_probe", { path: "/a b/c.png" }],
  ["clipboardImage", () => api.clipboardImage(), "clipboard_save_image", {}],
  [
    "saveResult",
    () => api.saveResult("/cache/r.png", "/out/x.jpg", "jpg", 85, 2),
    "save_result",
    { req: { src: "/cache/r.png", dest: "/out/x.jpg", format: "jpg", quality: 85, pngCompression: 2 } },
  ],
  ["configGet", () => api.configGet(), "config_get", {}],
  ["configSet", () => api.configSet(config), "config_set", { config }],
  ["pathExists", () => api.pathExists("/x"), "path_exists", { path: "/x" }],
  ["clearCache", () => api.clearCache(), "clear_cache", {}],
  ["openInExplorer", () => api.openInExplorer("/y"), "open_in_explorer", { path: "/y" }],
];

afterEach(() => {
  delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
});

describe("command wrappers", () => {
  it.each(cases)("%s sends its command with its argument object and resolves with the value", async (_n, call, cmd, args) => {
    const host = installFakeHost({ [cmd]: () => ({ echo: cmd }) });
    await expect(call()).resolves.toEqual({ echo: cmd });
    expect(host.sent).toEqual([{ cmd, args }]);
  });

  it.each(cases)("%s fails with the back end's message unchanged", async (_n, call, cmd) => {
    const message = `失败: ${cmd} (os error 2) "quoted" \\ {x}`;
    installFakeHost({
      [cmd]: () => {
        throw message;
      },
    });
    await expect(call()).rejects.toBe(message);
  });

  it("sends every command only once, even when it fails", async () => {
    const host = installFakeHost({});
    await expect(api.listEngines()).rejects.toBe("Command engine_list not found");
    expect(host.names()).toEqual(["engine_list"]);
  });
});

describe("frontendConfigDefaults", () => {
  it("gives an independent record on every call", () => {
    const a = api.frontendConfigDefaults();
    a.output.nameSuffix = "changed";
    a.ui.sidePanelWidth = 1;
    a.engineAdvanced.x = { y: 1 };
    expect(api.frontendConfigDefaults()).toEqual(config);
    expect(config.output.nameSuffix).toBe("_${scale}x");
  });

  // Comparing with the real back end keeps the two default records from drifting.
  it("equals the back end's defaults key for key, in key order", () => {
    expect(existsSync(kavoCmd), missing(kavoCmd)).toBe(true);
    const root = mkdtempSync(join(tmpdir(), "kavo-defaults-"));
    try {
      mkdirSync(join(root, "engines"));
      const out = execFileSync(kavoCmd, ["--root", root, "config_get"], { encoding: "utf8" }).trim();
      // Both sides written compactly: equal text means equal keys, order and values.
      expect(out).toBe(JSON.stringify({ ok: api.frontendConfigDefaults() }));
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});

describe("imageEntry", () => {
  it("keeps the back end's facts and loads the file through the asset URL of its path", () => {
    expect(api.imageEntry(info)).toEqual({ meta: info, url: "asset://localhost/%2Fp%2Fa.png" });
  });
});
