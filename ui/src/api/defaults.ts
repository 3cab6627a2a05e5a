import type { AppConfig } from "./types";

export const PRODUCT_NAME = "KAVO-无损放大工具";

/**
 * The settings the page starts from and falls back to; the same values, in
 * the same key order, as the back end's defaults. A new record per call, so
 * no edit of one copy reaches another.
 */
export function frontendConfigDefaults(): AppConfig {
  return {
    theme: "dark",
    locale: "zh-CN",
    windowTitle: PRODUCT_NAME,
    engineId: "realesrgan",
    modelId: "realesrgan-x4plus",
    scale: 4,
    denoise: 0,
    output: {
      outputMode: "source",
      customDir: null,
      nameSuffix: "_${scale}x",
      format: "source",
      jpegQuality: 90,
      pngCompression: 1,
    },
    engineAdvanced: {},
    ui: { sidePanelCollapsed: false, sidePanelWidth: 320 },
  };
}
