import { afterEach, describe, expect, it } from "vitest";
import { NSelect } from "naive-ui";
import type { EngineInfo } from "../../api";
import { useEngineStore } from "../../stores";
import { settle } from "../../test/fakeHost";
import EngineSection from "./EngineSection.vue";
import { backEnd, dropHost, engineInfo, freshPinia, model, mountIn } from "./fixtures";

afterEach(dropHost);

const options = (w: ReturnType<typeof mountIn>) =>
  (w.findComponent(NSelect).props("options") as { label: string; value: string }[]).map((o) => [o.label, o.value]);

const choose = (w: ReturnType<typeof mountIn>, id: string) => w.findComponent(NSelect).vm.$emit("update:value", id);

describe("engine choice", () => {
  it("offers the fallback engines with the hint while no engine is listed, and asks for the list", async () => {
    const host = backEnd();
    const w = mountIn(freshPinia(), EngineSection);
    await settle();
    expect(host.names()).toEqual(["engine_list"]);
    expect(options(w)).toEqual([
      ["Real-ESRGAN", "realesrgan"],
      ["waifu2x", "waifu2x"],
    ]);
    expect(w.find(".engine-pack-hint").text()).toBe("未检测到引擎，请下载对应引擎包解压合并到程序目录后重启");

    // Still nothing installed: choosing asks for the list again, then for that engine's models.
    choose(w, "waifu2x");
    await settle();
    expect(host.names()).toEqual(["engine_list", "engine_list", "engine_list_models"]);
    expect(host.sent[2].args).toEqual({ engineId: "waifu2x" });
  });

  it("lists the installed engines by display name or catalogue text, and drops the hint", async () => {
    backEnd({ engine_list: () => [engineInfo("realesrgan", [], "Real-ESRGAN ncnn"), engineInfo("waifu2x")] });
    const w = mountIn(freshPinia(), EngineSection);
    await settle();
    expect(options(w)).toEqual([
      ["Real-ESRGAN ncnn", "realesrgan"],
      ["waifu2x", "waifu2x"],
    ]);
    expect(w.find(".engine-pack-hint").exists()).toBe(false);
  });

  it("does not ask for the list when it is already there", async () => {
    const host = backEnd();
    const pinia = freshPinia();
    useEngineStore().engines = [engineInfo("realesrgan")];
    mountIn(pinia, EngineSection);
    await settle();
    expect(host.sent).toEqual([]);
  });

  it("switches to the first model of another engine, ignoring the current model", async () => {
    const host = backEnd({
      engine_list: () => [engineInfo("realesrgan"), engineInfo("waifu2x")],
      engine_list_models: () => [model("cunet"), model("upconv-anime")],
    });
    const pinia = freshPinia();
    const engine = useEngineStore();
    const w = mountIn(pinia, EngineSection);
    await settle();
    host.sent.length = 0;
    choose(w, "waifu2x");
    await settle();
    expect(host.names()).toEqual(["engine_list_models"]);
    expect([engine.engineId, engine.modelId]).toEqual(["waifu2x", "cunet"]);
  });

  const listed: EngineInfo[] = [engineInfo("realesrgan"), engineInfo("waifu2x")];
  it.each([
    ["the selected engine is chosen again", "idle", "realesrgan", false],
    ["a run is active", "running", "waifu2x", true],
  ] as const)("sends nothing when %s", async (_n, phase, id, disabled) => {
    const host = backEnd({ engine_list: () => listed });
    const pinia = freshPinia();
    const engine = useEngineStore();
    const w = mountIn(pinia, EngineSection);
    await settle();
    engine.phase = phase;
    await w.vm.$nextTick();
    host.sent.length = 0;
    expect(w.findComponent(NSelect).props("disabled")).toBe(disabled);
    choose(w, id);
    await settle();
    expect(host.sent).toEqual([]);
    expect(engine.engineId).toBe("realesrgan");
  });
});
