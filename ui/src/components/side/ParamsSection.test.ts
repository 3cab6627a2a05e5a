import { afterEach, describe, expect, it } from "vitest";
import { NSelect } from "naive-ui";
import type { ModelInfo } from "../../api";
import { setLocale } from "../../i18n";
import { useEngineStore } from "../../stores";
import ParamsSection from "./ParamsSection.vue";
import { backEnd, dropHost, engineInfo, freshPinia, model, mountIn } from "./fixtures";

afterEach(() => {
  setLocale("zh-CN");
  dropHost();
});

const cunet = model("cunet", { scales: [1, 2], denoiseLevels: [-1, 0, 1, 2, 3], defaultScale: 2, defaultDenoise: -1 });
// No level 0: the store's own 1x rule lands on a level the list does not offer.
const gapped = model("gapped", { scales: [1, 2], denoiseLevels: [-1, 1, 2], defaultScale: 2, defaultDenoise: -1 });
const plain = model("x4plus", { scales: [4], denoiseLevels: [], defaultScale: 4 });

async function panelWith(models: ModelInfo[], first: string) {
  backEnd({ engine_list: () => [engineInfo("waifu2x")], engine_list_models: () => models });
  const pinia = freshPinia();
  const engine = useEngineStore();
  await engine.selectEngine("waifu2x", first);
  const w = mountIn(pinia, ParamsSection);
  const offered = () =>
    w.find(".denoise-select").exists()
      ? (w.findComponent(NSelect).props("options") as { value: number }[]).map((o) => o.value)
      : null;
  return { w, engine, offered };
}

describe("scale", () => {
  it("shows one button per scale, the current one primary, and a click sets it", async () => {
    const { w, engine } = await panelWith([cunet], "cunet");
    const buttons = w.findAll(".scale-button");
    expect(buttons.map((b) => [b.text(), b.attributes("data-scale"), b.classes("n-button--primary-type")])).toEqual([
      ["1x", "1", false],
      ["2x", "2", true],
    ]);
    await buttons[0].trigger("click");
    expect(engine.scale).toBe(1);
    expect(w.find('.scale-button[data-scale="1"]').classes()).toContain("n-button--primary-type");
  });
});

describe("denoise", () => {
  it.each([
    // model, scale set after mounting, denoise before, offered levels, denoise after
    ["at 2x every level", cunet, 2, -1, [-1, 0, 1, 2, 3], -1],
    ["at 1x no negatives, and -1 becomes 0", cunet, 1, -1, [0, 1, 2, 3], 0],
    ["at 1x a kept level stays", cunet, 1, 2, [0, 1, 2, 3], 2],
    ["at 1x a level off the list becomes the first one", gapped, 1, -1, [1, 2], 1],
  ])("%s", async (_n, m, scale, before, offered, after) => {
    const p = await panelWith([m], m.id);
    p.engine.setDenoise(before);
    p.engine.setScale(scale);
    await p.w.vm.$nextTick();
    expect(p.offered()).toEqual(offered);
    expect(p.engine.denoise).toBe(after);
  });

  it("re-selects when another model's list lacks the level", async () => {
    const other = model("photo", { scales: [2], denoiseLevels: [1, 2], defaultScale: 2, defaultDenoise: 3 });
    const p = await panelWith([cunet, other], "cunet");
    p.engine.selectModel("photo");
    await p.w.vm.$nextTick();
    expect([p.offered(), p.engine.denoise]).toEqual([[1, 2], 1]);
  });

  it("is hidden for a model without levels", async () => {
    const p = await panelWith([plain], "x4plus");
    expect(p.offered()).toBeNull();
    expect(p.engine.denoise).toBe(0);
  });

  it("labels the levels in the current language and sets the chosen one", async () => {
    setLocale("en-US");
    const p = await panelWith([cunet], "cunet");
    const select = p.w.findComponent(NSelect);
    expect((select.props("options") as { label: string }[]).map((o) => o.label)).toEqual([
      "No denoise",
      "Level 0 (light)",
      "Level 1 (medium)",
      "Level 2 (strong)",
      "Level 3 (strongest)",
    ]);
    select.vm.$emit("update:value", 3);
    expect(p.engine.denoise).toBe(3);
  });

  it("stays usable while a run is active", async () => {
    const p = await panelWith([cunet], "cunet");
    p.engine.phase = "running";
    await p.w.vm.$nextTick();
    expect(p.w.findComponent(NSelect).props("disabled")).toBeFalsy();
    expect(p.w.findAll(".scale-button").every((b) => b.attributes("disabled") === undefined)).toBe(true);
  });
});
