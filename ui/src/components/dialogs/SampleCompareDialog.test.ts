import { afterEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { assetUrl, type ModelInfo } from "../../api";
import { setLocale } from "../../i18n";
import { useEngineStore, useUiStore } from "../../stores";
import { modelInfo } from "../../test/fixtures";
import { dropHost, freshPinia, mountIn } from "../side/fixtures";
import SampleCompareDialog from "./SampleCompareDialog.vue";

afterEach(() => {
  setLocale("zh-CN");
  dropHost();
});

// The kit teleports the card into the body, so everything is looked up there.
const find = <T extends Element = HTMLElement>(selector: string) => document.body.querySelector<T>(selector);
const text = (selector: string) => find(selector)?.textContent?.trim() ?? null;
const src = (selector: string) => find<HTMLImageElement>(selector)?.getAttribute("src");
const disabled = (selector: string) => find<HTMLButtonElement>(selector)?.disabled;

async function opened(models: ModelInfo[], index = 0) {
  const pinia = freshPinia();
  const engine = useEngineStore();
  engine.models = models;
  if (models[0]) engine.selectModel(models[0].id);
  const ui = useUiStore();
  mountIn(pinia, SampleCompareDialog);
  ui.previewIndex = index;
  ui.previewOpen = true;
  await nextTick();
  return ui;
}

async function click(selector: string, times = 1) {
  for (let i = 0; i < times; i++) {
    find(selector)?.click();
    await nextTick();
  }
}

const folder = (path: string) => ({ before: assetUrl(path + "/before.jpg"), after: assetUrl(path + "/after.jpg") });
const none = { before: "", after: "" };

describe("sample comparison dialog", () => {
  it.each([
    ["a Windows folder with a trailing backslash", ["/k/p/1", "C:\\kavo\\previews\\cunet\\2\\"], 1, folder("C:/kavo/previews/cunet/2")],
    ["a folder with trailing slashes", ["/k/p/1//"], 0, folder("/k/p/1")],
    ["a folder itself named after.jpg", ["/k/p/after.jpg\\"], 0, folder("/k/p/after.jpg")],
    ["an empty entry", [""], 0, none],
    ["an index past the list", ["/k/p/1"], 1, none],
  ])("shows the pictures of %s", async (_, preview, index, pictures) => {
    await opened([modelInfo("cunet", { preview })], index);
    expect({ before: src(".sample-before"), after: src(".sample-after") }).toEqual(pictures);
  });

  it("shows empty pictures and no caption without a model", async () => {
    await opened([]);
    expect({ before: src(".sample-before"), after: src(".sample-after") }).toEqual(none);
    expect(find(".sample-caption")).toBeNull();
  });

  it.each([
    ["zh-CN", 0, "效果图对比 · 效果图 1"],
    ["en-US", 2, "Sample Comparison · Sample 3"],
  ])("in %s titles slot %d as %j", async (lang, index, title) => {
    setLocale(lang);
    await opened([modelInfo("cunet", { preview: ["/a", "/b", "/c"] })], index);
    expect(text(".sample-dialog .n-card-header__main")).toBe(title);
  });

  it.each([
    ["zh-CN", modelInfo("cunet", { defaultScale: 4 }), "CUnet（高质量） · 样例：默认 4x"],
    ["zh-CN", modelInfo("cunet", { defaultScale: 0 }), "CUnet（高质量） · 样例：默认 2x"],
    ["en-US", modelInfo("manifest-only", { defaultScale: 3 }), "model.manifest-only.name · Sample: default 3x"],
    ["zh-CN", modelInfo("nameless", { nameKey: "" }), null],
  ])("in %s captions the sample with the model's default scale", async (lang, model, caption) => {
    setLocale(lang);
    await opened([model]);
    expect(text(".sample-caption")).toBe(caption);
  });

  it("enables the zoom buttons by the zoom, up to 500 %, and starts again at 100 % on reopening", async () => {
    const ui = await opened([modelInfo("cunet")]);
    const state = () => ({
      zoom: text(".sample-zoom"),
      out: disabled(".sample-zoom-out"),
      in: disabled(".sample-zoom-in"),
      reset: disabled(".sample-zoom-reset"),
    });
    expect(state()).toEqual({ zoom: "100%", out: true, in: false, reset: true });
    await click(".sample-zoom-in", 3);
    expect(state()).toEqual({ zoom: "250%", out: false, in: false, reset: false });
    await click(".sample-zoom-in", 5);
    expect(state()).toEqual({ zoom: "500%", out: false, in: true, reset: false });
    ui.previewOpen = false;
    await nextTick();
    ui.previewOpen = true;
    await nextTick();
    expect(state()).toEqual({ zoom: "100%", out: true, in: false, reset: true });
  });

  it("zooms on the wheel without letting the page scroll", async () => {
    await opened([modelInfo("cunet")]);
    const wheel = new WheelEvent("wheel", { deltaY: -100, cancelable: true, bubbles: true });
    find(".sample-area")?.dispatchEvent(wheel);
    await nextTick();
    expect(wheel.defaultPrevented).toBe(true);
    expect(text(".sample-zoom")).toBe("130%");
  });

  it.each([
    [".sample-area", "250%"],
    [".sample-handle", "100%"],
  ])("a double click on %s gives %s", async (selector, zoom) => {
    await opened([modelInfo("cunet")]);
    const target = find(selector)!;
    for (let i = 0; i < 2; i++) {
      target.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerId: 1 }));
      target.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerId: 1 }));
    }
    target.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await nextTick();
    expect(text(".sample-zoom")).toBe(zoom);
  });
});
