import { afterEach, describe, expect, it } from "vitest";
import type { ProcessResult } from "../../api";
import { setLocale } from "../../i18n";
import { useEngineStore, useImageStore, useUiStore } from "../../stores";
import { held, settle } from "../../test/fakeHost";
import RunControls from "./RunControls.vue";
import { backEnd, dropHost, engineInfo, freshPinia, model, mountIn } from "./fixtures";

afterEach(() => {
  setLocale("zh-CN");
  dropHost();
});

async function controls(run: (a: Record<string, unknown>) => unknown = () => new Promise(() => undefined)) {
  const host = backEnd({
    engine_list: () => [engineInfo("realesrgan")],
    engine_list_models: () => [model("realesrgan-x4plus")],
    engine_run: run,
  });
  const pinia = freshPinia();
  const engine = useEngineStore();
  await engine.init("realesrgan", "");
  const w = mountIn(pinia, RunControls);
  host.sent.length = 0;
  return { host, engine, w, button: () => w.find(".run-button") };
}

describe("run controls", () => {
  it("cannot run without a source, runs with one, and cancels while running", async () => {
    const run = held<ProcessResult>();
    const c = await controls(run.handler);
    expect(c.button().attributes("disabled")).toBeDefined();
    await useImageStore().loadPath("/pics/cat.png");
    await settle();
    expect(c.button().attributes("disabled")).toBeUndefined();
    expect([c.button().text(), c.button().attributes("data-running")]).toEqual(["转换", "false"]);

    await c.button().trigger("click");
    await settle();
    expect([c.button().text(), c.button().attributes("data-running")]).toEqual(["处理中 · 取消", "true"]);
    await c.button().trigger("click");
    await settle();
    expect(c.host.names()).toEqual(["image_probe", "engine_run", "engine_cancel"]);
    expect(run.waiting).toHaveLength(1);
  });

  it.each([
    // code, text, first line, second line
    ["OUT_OF_MEMORY", "vkAllocateMemory failed: -2", "显存/内存不足，请在设置-高级中调小分块大小（tile，如 200/100）或更换轻量模型", "vkAllocateMemory failed: -2"],
    ["PROCESS_FAILED", "", "引擎处理失败，请检查图片或调整参数后重试", null],
    ["TIMEOUT", "处理超时，建议调小分块（tile）或更换轻量模型", "处理超时，建议调小分块（tile）或更换轻量模型", null],
  ])("an engine failure %s shows its message and a differing text", async (code, text, first, second) => {
    const c = await controls(() => ({
      success: false,
      cancelled: false,
      outputPath: null,
      durationMs: 5,
      errorCode: code,
      error: text,
      stderr: "",
    }));
    await useImageStore().loadPath("/pics/cat.png");
    await c.button().trigger("click");
    await settle();
    expect(c.w.find(".run-error-code").text()).toBe(first);
    const detail = c.w.find(".run-error-text");
    expect(detail.exists() ? detail.text() : null).toBe(second);
  });

  it("shows the missing-model error with the store's text below it", async () => {
    const c = await controls();
    c.engine.models = [];
    c.engine.modelId = "";
    await useImageStore().loadPath("/pics/cat.png");
    await c.button().trigger("click");
    await settle();
    expect(c.w.find(".run-error-code").text()).toBe("参数不合法");
    expect(c.w.find(".run-error-text").text()).toContain("当前引擎（realesrgan）没有可用模型");
  });

  it.each([
    ["idle", "OUT_OF_MEMORY"],
    ["running", null],
    ["error", null],
  ] as const)("shows no error box in phase %s with code %s", async (phase, code) => {
    const c = await controls();
    c.engine.phase = phase;
    c.engine.errorCode = code;
    c.engine.errorText = "x";
    await settle();
    expect(c.w.find(".run-error").exists()).toBe(false);
  });

  it("opens the save dialog only once there is a result", async () => {
    const c = await controls();
    const save = () => c.w.find(".save-button");
    expect(save().attributes("disabled")).toBeDefined();
    useImageStore().setResult({ path: "/k/cache/r.png", width: 16, height: 12, format: "png", size: 10 });
    await settle();
    setLocale("en-US");
    await settle();
    expect(save().text()).toBe("Save");
    await save().trigger("click");
    expect(useUiStore().saveOpen).toBe(true);
  });
});
