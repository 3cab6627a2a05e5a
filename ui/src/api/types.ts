// The back end's records as the page receives and sends them. Key names and
// nullability follow the back end's JSON writers and readers exactly.

/** Any JSON value the back end passes through unchanged. */
export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

export interface AppPaths {
  root: string;
  engines: string;
  assets: string;
  configDir: string;
  configFile: string;
  cacheDir: string;
  logsDir: string;
  webviewDir: string;
  sep: string;
}

export interface OutputConfig {
  outputMode: string;
  customDir: string | null;
  nameSuffix: string;
  format: string;
  jpegQuality: number;
  pngCompression: number;
}

export interface UiConfig {
  sidePanelCollapsed: boolean;
  /** Whole pixels: the back end refuses a fraction. */
  sidePanelWidth: number;
}

/** Expert-parameter values of one engine, by parameter key. */
export type ParamValues = Record<string, JsonValue>;

export interface AppConfig {
  theme: string;
  locale: string;
  windowTitle: string;
  engineId: string;
  modelId: string;
  scale: number;
  denoise: number;
  output: OutputConfig;
  /** Per engine id. */
  engineAdvanced: Record<string, ParamValues>;
  ui: UiConfig;
}

export interface ParamOption {
  label: string;
  value: JsonValue;
}

export interface ParamSpec {
  key: string;
  /** "boolean", "int", "float", "enum"; anything else is a text field. */
  type: string;
  label: string;
  hint: string | null;
  default: JsonValue;
  arg: string | null;
  min: number | null;
  max: number | null;
  step: number | null;
  options: ParamOption[];
  optionsFrom: string | null;
  placeholder: string | null;
  omitDefault: boolean;
  minNonZero: number | null;
  pattern: string | null;
}

export interface EngineInfo {
  id: string;
  nameKey: string;
  /** The display name, when the engine's manifest gives one. */
  name: string | null;
  advanced: ParamSpec[];
}

export interface ModelInfo {
  id: string;
  nameKey: string;
  descKey: string;
  scales: number[];
  denoiseLevels: number[];
  defaultScale: number;
  defaultDenoise: number;
  /** Sample folders, absolute. */
  preview: string[];
  modelDir?: string;
}

export interface GpuInfo {
  /** The device number as the engine prints it. */
  id: string;
  name: string;
}

export interface GpuListResult {
  gpus: GpuInfo[];
  supportsCpu: boolean;
}

export interface ProcessRequest {
  engineId: string;
  modelId: string;
  scale: number;
  denoise: number;
  inputPath: string;
  outputPath: string;
  outputFormat: string;
  options: ParamValues;
}

export interface ProcessResult {
  success: boolean;
  cancelled: boolean;
  outputPath: string | null;
  durationMs: number;
  errorCode: string | null;
  error: string | null;
  stderr: string;
}

export interface ImageInfo {
  path: string;
  width: number;
  height: number;
  format: string;
  size: number;
}

export interface SaveRequest {
  src: string;
  dest: string;
  format: string;
  quality: number;
  pngCompression: number;
}

export interface SelfCheckResult {
  ok: boolean;
  missing: string[];
}

/** The engine error codes a run can report. */
export type EngineErrorCode =
  | "UNKNOWN_ENGINE"
  | "ENGINE_NOT_FOUND"
  | "MODEL_NOT_FOUND"
  | "INVALID_PARAMS"
  | "SPAWN_FAILED"
  | "WAIT_FAILED"
  | "OUT_OF_MEMORY"
  | "NO_VULKAN_DEVICE"
  | "PROCESS_FAILED"
  | "TIMEOUT"
  | "CANCELLED";
