// The side panel's rules that need no component: width limits, labels,
// the choices it offers and how expert-parameter values are read and stored.
import { assetUrl, type AppConfig, type EngineInfo, type GpuListResult, type JsonValue, type ParamSpec } from "../api";
import { hasMessage, translate } from "../i18n";
import { panelWidth, useSettingsStore, useUiStore } from "../stores";
import { engineParams, storedOrDefault, type ParamProblem } from "./params";

/**
 * The panel width while its left edge is dragged: moving the pointer left
 * widens the panel. Rounded, because the back end refuses a fractional width.
 */
export function dragWidth(startWidth: number, startX: number, x: number): number {
  return panelWidth(startWidth + startX - x);
}

/** Stores the panel's collapsed state and width; a failed save is left to the error overlay. */
export function persistLayout(): void {
  const settings = useSettingsStore();
  const ui = useUiStore();
  settings.config.ui.sidePanelCollapsed = ui.sidePanelCollapsed;
  settings.config.ui.sidePanelWidth = Math.round(ui.sidePanelWidth);
  void settings.save();
}

/** Offered while the engine list has not arrived (or no engine is installed). */
export const FALLBACK_ENGINES: readonly EngineInfo[] = [
  { id: "realesrgan", nameKey: "engine.realesrgan.name", name: null, advanced: [] },
  { id: "waifu2x", nameKey: "engine.waifu2x.name", name: null, advanced: [] },
];

export const engineLabel = (e: Pick<EngineInfo, "name" | "nameKey">) => e.name || translate(e.nameKey);

/**
 * Model texts come from the back end's manifests; a key this language lacks
 * shows as itself rather than in another language.
 */
export const catalogueText = (key: string) => (hasMessage(key) ? translate(key) : key);

/** A sample entry as a folder with "/" separators and no trailing one; empty when it names none. */
export const sampleFolder = (entry: string) => entry.replace(/\\/g, "/").replace(/\/+$/, "");

/** The picture of a model sample, or null when the entry names no folder. */
export function sampleUrl(entry: string): string | null {
  const folder = sampleFolder(entry);
  return folder ? assetUrl(folder + "/after.jpg") : null;
}

/** At 1x nothing is upscaled, so "no denoise" would leave the picture untouched. */
export const denoiseLevels = (levels: readonly number[], scale: number) =>
  scale === 1 ? levels.filter((l) => l >= 0) : [...levels];

// A type alias rather than an interface, so the kit's option type accepts it.
export type Choice = { label: string; value: string | number };

export function gpuChoices(list: GpuListResult): Choice[] {
  const choices: Choice[] = [{ label: translate("settings.gpuAuto"), value: "auto" }];
  for (const gpu of list.gpus) choices.push({ label: `${gpu.id} · ${gpu.name}`, value: gpu.id });
  if (list.supportsCpu) choices.push({ label: translate("settings.gpuCpu"), value: "-1" });
  return choices;
}

export const usesGpus = (spec: ParamSpec) => spec.optionsFrom === "gpus";

export type ControlKind = "switch" | "gpu" | "enum" | "number" | "text";

/** Until a GPU list is at hand (or after it failed) a device number can still be typed. */
export function controlKind(spec: ParamSpec, gpuListShown: boolean): ControlKind {
  if (spec.type === "boolean") return "switch";
  if (usesGpus(spec) && gpuListShown) return "gpu";
  if (spec.type === "enum" && !usesGpus(spec)) return "enum";
  if (spec.type === "int" || spec.type === "float") return "number";
  return "text";
}

/** The value a control shows: the stored one, or the spec's default when none or null is stored. */
export const paramValue = (config: AppConfig, engineId: string, spec: ParamSpec): JsonValue | undefined =>
  storedOrDefault(engineParams(config, engineId), spec);

export const switchShows = (v: unknown) => !(v === false || v === 0 || v === null || v === undefined || v === "");

export const choiceShows = (v: unknown): string | number | null =>
  typeof v === "string" || typeof v === "number" ? v : null;

export const textShows = (v: unknown) => (v === undefined || v === null ? "" : String(v));

/** Stores exactly what the control delivered; every change is saved at once. */
export function storeParam(engineId: string, key: string, value: JsonValue): void {
  const settings = useSettingsStore();
  const all = settings.config.engineAdvanced;
  if (!Object.hasOwn(all, engineId)) all[engineId] = {};
  all[engineId][key] = value;
  void settings.save();
}

export function resetParams(engineId: string): void {
  const settings = useSettingsStore();
  settings.config.engineAdvanced[engineId] = {};
  void settings.save();
}

export function problemText(problem: ParamProblem): string {
  switch (problem.kind) {
    case "format":
      return translate("settings.invalidFormat");
    case "nonzeroMin":
      return translate("settings.valueMustBeZeroOrMin", { n: problem.min ?? 0 });
    case "range":
      return translate("settings.valueOutOfRange", { min: problem.min ?? 0, max: problem.max ?? "∞" });
  }
}

/** At most one note under a GPU parameter, the request in flight first. */
export function gpuNoteKey(loading: boolean, failed: boolean, list: GpuListResult | null): string | null {
  if (loading) return "settings.gpuDetecting";
  if (failed) return "settings.gpuFailed";
  if (list && list.gpus.length === 0) return "settings.gpuNone";
  return null;
}

/** The error box's lines; the back end's text is left out when it only repeats the code's message. */
export function errorLines(code: string, text: string): { title: string; detail: string | null } {
  const title = translate("error." + code);
  return { title, detail: text && text !== title ? text : null };
}
