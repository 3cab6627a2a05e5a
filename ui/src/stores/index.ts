export { useSettingsStore } from "./settings";
export { useImageStore } from "./image";
export { useEngineStore, buildOptions, noModelText } from "./engine";
export { useUiStore, panelWidth, type DividerOrientation } from "./ui";
