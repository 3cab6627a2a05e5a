import { afterEach, describe, expect, it } from "vitest";
import { NInputNumber, NSelect } from "naive-ui";
import type { GpuListResult, ParamSpec } from "../../api";
import { useEngineStore, useSettingsStore } from "../../stores";
import { held, settle, type FakeHost, type Handler } from "../../test/fakeHost";
import AdvancedSection from "./AdvancedSection.vue";
import { backEnd, dropHost, engineInfo, freshPinia, mountIn, spec } from "./fixtures";

afterEach(dropHost);

const tile = spec("tile", { type: "int", label: "Tile size", min: 0, max: 3, default: 1, hint: "0 = auto" });
const gpu = spec("gpu", { label: "GPU", default: "auto", optionsFrom: "gpus", pattern: "^(auto|-?\\d+)$" });
const tta = spec("tta", { type: "boolean", default: false });
const mode = spec("mode", {
  type: "enum",
  default: 1,
  options: [
    { label: "fast", value: 1 },
    { label: "best", value: 2 },
  ],
});
const threads = spec("threads", { placeholder: "1:2:2" });

function section(specs: ParamSpec[], over: Record<string, Handler> = {}) {
  const host: FakeHost = backEnd({
    engine_list_gpus: () => ({ gpus: [{ id: "0", name: "llvmpipe" }], supportsCpu: true }),
    ...over,
  });
  const pinia = freshPinia();
  const engine = useEngineStore();
  engine.engines = [engineInfo("realesrgan", specs), engineInfo("waifu2x", specs)];
  const settings = useSettingsStore();
  const w = mountIn(pinia, AdvancedSection);
  const block = (key: string) => w.find(`.param-block[data-key="${key}"]`);
  const stored = () => settings.config.engineAdvanced.realesrgan;
  const toggle = async () => {
    await w.find(".n-collapse-item__header-main").trigger("click");
    await settle();
  };
  const gpuOptions = () =>
    block("gpu").find(".n-base-selection").exists()
      ? (block("gpu").findComponent(NSelect).props("options") as { label: string; value: string }[]).map((o) => [
          o.label,
          o.value,
        ])
      : null;
  return { host, engine, settings, w, block, stored, toggle, gpuOptions };
}

describe("expert parameters: the section", () => {
  it("exists only for an engine with parameters, and starts collapsed", async () => {
    const s = section([tile]);
    expect(s.w.find(".advanced-section").exists()).toBe(true);
    expect(s.w.find(".param-block").exists()).toBe(false);
    s.engine.engineId = "other";
    await settle();
    expect(s.w.find(".advanced-section").exists()).toBe(false);
  });

  it("resets the engine's values without toggling the section, and the controls show the defaults", async () => {
    const s = section([tile, threads]);
    s.settings.config.engineAdvanced = { realesrgan: { tile: 3, threads: "2:2:2" }, waifu2x: { tile: 2 } };
    await s.w.find(".advanced-reset").trigger("click");
    await settle();
    expect(s.w.find(".param-block").exists()).toBe(false); // still collapsed
    expect(s.settings.config.engineAdvanced).toEqual({ realesrgan: {}, waifu2x: { tile: 2 } });
    expect(s.host.names()).toEqual(["config_set"]);

    await s.toggle();
    await s.w.find(".advanced-reset").trigger("click");
    await settle();
    expect(s.w.findAll(".param-block")).toHaveLength(2);
    expect(s.block("tile").find("input").element.value).toBe("1");
    expect(s.block("threads").find("input").element.value).toBe("");
  });
});

describe("expert parameters: the number field", () => {
  it.each([
    // typed, how the edit ends, stored while typing, stored at the end, shown at the end
    ["2", "blur", 2, 2, "2"],
    ["5", "blur", undefined, 3, "3"], // above max: held back, then clamped
    ["-4", "blur", undefined, 0, "0"],
    ["9", "Enter", undefined, 3, "3"],
    ["", "blur", null, null, "1"], // emptied: stored null, the default shows
  ])("typing %j then %s", async (typed, end, whileTyping, atEnd, shown) => {
    const s = section([tile]);
    s.settings.config.engineAdvanced = { realesrgan: { tile: 2 } };
    await s.toggle();
    const input = s.block("tile").find("input");
    await input.setValue(typed);
    expect(s.stored().tile).toBe(whileTyping === undefined ? 2 : whileTyping);
    if (end === "blur") await input.trigger("blur");
    else await input.trigger("keydown", { key: "Enter" });
    await settle();
    expect(s.stored().tile).toBe(atEnd);
    expect(input.element.value).toBe(shown);
  });

  it("stores a typed number on first use, creating the engine's entry, and saves each change", async () => {
    const s = section([tile]);
    await s.toggle();
    const input = s.block("tile").find("input");
    await input.setValue("3");
    await input.setValue("0");
    await settle();
    expect(s.stored()).toEqual({ tile: 0 });
    expect(s.host.names()).toEqual(["config_set", "config_set"]);
  });

  it.each([
    ["a step of 0", 0, 2],
    ["no step", null, 2],
    ["a step of 0.5", 0.5, 1.5],
  ])("%s: the plus button steps from the default 1 to %s", async (_n, step, to) => {
    const s = section([{ ...tile, step, max: null }]);
    await s.toggle();
    const [, plus] = s.block("tile").findAll("button");
    await plus.trigger("click");
    expect(s.stored().tile).toBe(to);
  });

  it.each([
    // stored, shown, problem line
    [5, "5", "取值范围 0–3"],
    ["abc", "", null],
    ["2", "2", null],
  ])("stored %j shows %j with problem %j", async (value, shown, problem) => {
    const s = section([tile]);
    s.settings.config.engineAdvanced = { realesrgan: { tile: value } };
    await s.toggle();
    expect(s.block("tile").find("input").element.value).toBe(shown);
    expect(s.block("tile").findComponent(NInputNumber).props("status")).toBe(problem ? "error" : undefined);
    const line = s.block("tile").find(".param-problem");
    expect(line.exists() ? line.text() : null).toBe(problem);
  });
});

describe("expert parameters: other controls", () => {
  it("saves every keystroke of a text field, and marks a value the pattern refuses", async () => {
    const s = section([threads, { ...gpu, optionsFrom: null }]);
    await s.toggle();
    await s.block("threads").find("input").setValue("1:2");
    await s.block("threads").find("input").setValue("1:2:2");
    await s.block("gpu").find("input").setValue("cuda");
    await settle();
    expect(s.stored()).toEqual({ threads: "1:2:2", gpu: "cuda" });
    expect(s.host.names()).toEqual(["config_set", "config_set", "config_set"]);
    expect(s.block("gpu").find(".param-problem").text()).toBe("格式不正确");
    expect(s.block("threads").find("input").attributes("placeholder")).toBe("1:2:2");
  });

  it("stores a switch's state and an option's value as they are", async () => {
    const s = section([tta, mode]);
    await s.toggle();
    await s.block("tta").find(".n-switch").trigger("click");
    s.block("mode").findComponent(NSelect).vm.$emit("update:value", 2);
    await settle();
    expect(s.stored()).toEqual({ tta: true, mode: 2 });
    expect(s.block("tta").find(".n-switch").classes()).toContain("n-switch--active");
  });
});

describe("expert parameters: GPUs", () => {
  const auto = ["自动（默认）", "auto"];
  it.each([
    ["with CPU", { gpus: [{ id: "0", name: "RTX 3060" }], supportsCpu: true }, [auto, ["0 · RTX 3060", "0"], ["CPU（-1，仅降噪不放大）", "-1"]], null],
    ["without CPU", { gpus: [{ id: "0", name: "RTX 3060" }], supportsCpu: false }, [auto, ["0 · RTX 3060", "0"]], null],
    ["an empty list", { gpus: [], supportsCpu: false }, [auto], "未检测到可用的 GPU 设备"],
  ])("%s", async (_n, list, choices, note) => {
    const s = section([gpu], { engine_list_gpus: () => list });
    await s.toggle();
    expect(s.host.sent).toEqual([{ cmd: "engine_list_gpus", args: { engineId: "realesrgan" } }]);
    expect(s.gpuOptions()).toEqual(choices);
    const noteEl = s.block("gpu").find(".gpu-note");
    expect(noteEl.exists() ? noteEl.text() : null).toBe(note);
  });

  it("shows a text field with the detecting note while asking, once however often it is expanded", async () => {
    const h = held<GpuListResult>();
    const s = section([gpu], { engine_list_gpus: h.handler });
    await s.toggle();
    expect(s.block("gpu").find(".gpu-note").text()).toBe("正在检测可用 GPU…");
    expect(s.gpuOptions()).toBeNull();
    expect(s.block("gpu").find("input").element.value).toBe("auto");
    await s.toggle();
    await s.toggle();
    expect(h.waiting).toHaveLength(1);
    h.waiting[0].resolve({ gpus: [{ id: "0", name: "llvmpipe" }], supportsCpu: false });
    await settle();
    expect(s.gpuOptions()).toEqual([auto, ["0 · llvmpipe", "0"]]);
    expect(s.block("gpu").find(".gpu-note").exists()).toBe(false);
  });

  it("keeps a text field after a failure, asks again on the next expansion, and lists once found", async () => {
    let fail = true;
    const s = section([gpu], {
      engine_list_gpus: () => {
        if (fail) throw "枚举 GPU 失败";
        return { gpus: [], supportsCpu: true };
      },
    });
    await s.toggle();
    expect(s.block("gpu").find(".gpu-note").text()).toBe("GPU 检测失败，可手动填写设备编号");
    await s.block("gpu").find("input").setValue("1");
    await settle();
    expect(s.stored()).toEqual({ gpu: "1" });

    fail = false;
    await s.toggle(); // collapse
    await s.toggle(); // expand
    expect(s.gpuOptions()).toEqual([auto, ["CPU（-1，仅降噪不放大）", "-1"]]);
    expect(s.host.names().filter((n) => n === "engine_list_gpus")).toHaveLength(2);
  });

  it("drops the shown list on an engine change and asks for the new engine's GPUs while expanded", async () => {
    const h = held<GpuListResult>();
    const s = section([gpu], { engine_list_gpus: h.handler });
    const listOf = (id: string) => ({ gpus: [{ id: "0", name: `${id} gpu` }], supportsCpu: false });
    await s.toggle();
    h.waiting[0].resolve(listOf("realesrgan"));
    await settle();
    s.engine.engineId = "waifu2x";
    await settle();
    expect(s.gpuOptions()).toBeNull();
    expect(s.block("gpu").find(".gpu-note").text()).toBe("正在检测可用 GPU…");
    h.waiting[1].resolve(listOf("waifu2x"));
    await settle();
    expect(s.gpuOptions()).toEqual([auto, ["0 · waifu2x gpu", "0"]]);

    await s.toggle(); // collapse
    s.engine.engineId = "realesrgan";
    await settle();
    expect(h.waiting.map((x) => x.args.engineId)).toEqual(["realesrgan", "waifu2x"]);
    await s.toggle();
    // Cached by the store: the list shows again without a new request.
    expect(s.gpuOptions()).toEqual([auto, ["0 · realesrgan gpu", "0"]]);
    expect(h.waiting).toHaveLength(2);
  });

  it("never shows one engine's GPUs under another when the engine changes during the request", async () => {
    const h = held<GpuListResult>();
    const s = section([gpu], { engine_list_gpus: h.handler });
    await s.toggle();
    s.engine.engineId = "waifu2x";
    await settle();
    h.waiting[0].resolve({ gpus: [{ id: "0", name: "realesrgan gpu" }], supportsCpu: false });
    await settle();
    expect(s.gpuOptions()).toBeNull();
    expect(h.waiting.map((x) => x.args.engineId)).toEqual(["realesrgan", "waifu2x"]);
    h.waiting[1].resolve({ gpus: [{ id: "0", name: "waifu2x gpu" }], supportsCpu: false });
    await settle();
    expect(s.gpuOptions()).toEqual([auto, ["0 · waifu2x gpu", "0"]]);
  });

  it("asks nothing for an engine without a GPU parameter", async () => {
    const s = section([tile]);
    await s.toggle();
    expect(s.host.sent).toEqual([]);
  });
});
