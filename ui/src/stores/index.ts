export { useSettingsStore } from "./settings";
export { useImageStore } from "./image";
export { useEngineStore, buildOptions, noModelText, COMMAND_FAILED_CODE, type RunPhase } from "./engine";
export { useUiStore, panelWidth, PANEL_MIN_WIDTH, PANEL_MAX_WIDTH, PANEL_DEFAULT_WIDTH, type DividerOrientation } from "./ui";
