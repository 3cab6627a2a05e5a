import { afterEach, describe, expect, it } from "vitest";
import { assetUrl, type ModelInfo } from "../../api";
import { setLocale } from "../../i18n";
import { useEngineStore, useUiStore } from "../../stores";
import ModelCard from "./ModelCard.vue";
import { backEnd, dropHost, freshPinia, model, mountIn } from "./fixtures";

afterEach(() => {
  setLocale("zh-CN");
  dropHost();
});

function cardWith(models: ModelInfo[], id: string) {
  backEnd();
  const pinia = freshPinia();
  const engine = useEngineStore();
  engine.models = models;
  engine.selectModel(id);
  const w = mountIn(pinia, ModelCard);
  const pictures = () =>
    w.findAll(".sample-cell").map((c) => (c.find("img").exists() ? c.find("img").attributes("src") : "icon"));
  return { w, engine, pictures };
}

const samples = ["C:\\kavo\\assets\\previews\\cunet\\1\\", "/k/assets/previews/cunet/2", ""];

describe("model card", () => {
  it("shows each sample's after-picture, an icon for an entry naming no folder, and numbered captions", () => {
    const { w, pictures } = cardWith([model("cunet", { preview: samples })], "cunet");
    expect(pictures()).toEqual([
      assetUrl("C:/kavo/assets/previews/cunet/1/after.jpg"),
      assetUrl("/k/assets/previews/cunet/2/after.jpg"),
      "icon",
    ]);
    expect(w.findAll(".sample-caption").map((c) => c.text())).toEqual(["效果图 1", "效果图 2", "效果图 3"]);
    expect(w.find(".sample-placeholder").exists()).toBe(false);
  });

  it("shows the icon for a picture that fails to load until the model's samples change", async () => {
    const a = model("cunet", { preview: samples.slice(0, 2) });
    const b = model("upconv-photo", { preview: ["/k/p/1"] });
    const { w, engine, pictures } = cardWith([a, b], "cunet");
    await w.findAll(".sample-cell img")[1].trigger("error");
    expect(pictures()).toEqual([assetUrl("C:/kavo/assets/previews/cunet/1/after.jpg"), "icon"]);
    engine.selectModel("upconv-photo");
    await w.vm.$nextTick();
    engine.selectModel("cunet");
    await w.vm.$nextTick();
    expect(pictures()).toEqual([
      assetUrl("C:/kavo/assets/previews/cunet/1/after.jpg"),
      assetUrl("/k/assets/previews/cunet/2/after.jpg"),
    ]);
  });

  it("opens the sample comparison at the clicked sample", async () => {
    const { w } = cardWith([model("cunet", { preview: samples })], "cunet");
    await w.findAll(".sample-cell")[1].trigger("click");
    const ui = useUiStore();
    expect([ui.previewIndex, ui.previewOpen]).toEqual([1, true]);
  });

  it("shows the placeholder without samples", () => {
    const { w } = cardWith([model("x4plus")], "x4plus");
    expect(w.findAll(".sample-cell")).toHaveLength(0);
    expect(w.find(".sample-placeholder").text()).toBe("效果图素材待补充");
  });

  it.each([
    ["zh-CN", "cunet", "waifu2x 高质量模型，支持降噪与 2x 放大，质量最高；模型与显存占用较大，适合动漫插画。"],
    ["en-US", "upconv-photo", "The lightweight waifu2x photo model. 2x upscaling for photos."],
    ["en-US", "manifest-only", "model.manifest-only.desc"],
  ])("in %s describes %s", async (lang, id, text) => {
    setLocale(lang);
    const { w } = cardWith([model(id)], id);
    expect(w.find(".model-desc").text()).toBe(text);
  });

  it("has an empty description without a model", () => {
    const { w } = cardWith([], "none");
    expect(w.find(".model-desc").text()).toBe("");
    expect(w.find(".sample-placeholder").exists()).toBe(true);
  });
});
