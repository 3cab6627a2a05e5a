export { useSettingsStore } from "./settings";
export { useImageStore } from "./image";
export { useEngineStore, buildOptions, noModelText, COMMAND_FAILED_CODE, type RunPhase } from "./engine";
export { useUiStore, panelWidth, type DividerOrientation } from "./ui";
