import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia, type Pinia } from "pinia";
import { setLocale } from "../i18n";
import { useEngineStore, useImageStore } from "../stores";
import { imageEntry } from "../api";
import StatusBar from "./StatusBar.vue";

let pinia: Pinia;
beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  setLocale("zh-CN");
});

// The texts of the bar's items, in order, one blank between items.
function text(): string {
  const el = mount(StatusBar, { global: { plugins: [pinia] } }).element as HTMLElement;
  const items = [...el.querySelectorAll(".group > span, .group > div > span")];
  return items
    .map((i) => (i.textContent ?? "").replace(/\s+/g, " ").trim())
    .filter(Boolean)
    .join(" ");
}

describe("status bar", () => {
  it("without a source shows the dimmed no-image hint and no phase", () => {
    expect(text()).toBe("未载入图片");
  });

  it.each([
    ["idle", 0, ""],
    ["running", 0, "处理中…"],
    ["success", 12345, "耗时 12.3s"],
    ["error", 0, "处理失败"],
  ] as const)("phase %s reads %j", (phase, ms, expected) => {
    useEngineStore().$patch({ phase, durationMs: ms });
    expect(text()).toBe(("未载入图片 " + expected).trim());
  });

  it("names the source and the result with dimensions, format in capitals and size", () => {
    const image = useImageStore();
    image.source = imageEntry({ path: "C:\\pics\\cat.photo.jpeg", width: 640, height: 480, format: "jpeg", size: 1023 });
    image.result = imageEntry({ path: "/k/cache/result-1.png", width: 2560, height: 1920, format: "png", size: 5 * 1048576 });
    useEngineStore().$patch({ phase: "success", durationMs: 999 });
    expect(text()).toBe("cat.photo.jpeg 640×480 JPEG 1023 B 结果：2560×1920 PNG 5.00 MB 耗时 1.0s");
  });
});
