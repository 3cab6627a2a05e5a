// The back end's fifteen commands: one typed map of argument and result per
// command name, and one thin wrapper per command. A wrapper adds nothing: no
// retry, no time-out, no reshaping; a rejection is the back end's message
// string, unchanged.
import { invoke } from "../host/channel";
import type {
  AppConfig,
  AppPaths,
  EngineInfo,
  GpuListResult,
  ImageInfo,
  ModelInfo,
  ProcessRequest,
  ProcessResult,
  SaveRequest,
  SelfCheckResult,
} from "./types";

type None = Record<string, never>;

export interface Commands {
  get_app_paths: { args: None; result: AppPaths };
  config_get: { args: None; result: AppConfig };
  config_set: { args: { config: AppConfig }; result: AppConfig };
  image_probe: { args: { path: string }; result: ImageInfo };
  save_result: { args: { req: SaveRequest }; result: string };
  clipboard_save_image: { args: None; result: ImageInfo };
  clear_cache: { args: None; result: null };
  open_in_explorer: { args: { path: string }; result: null };
  path_exists: { args: { path: string }; result: boolean };
  engine_list: { args: None; result: EngineInfo[] };
  engine_list_models: { args: { engineId: string }; result: ModelInfo[] };
  engine_list_gpus: { args: { engineId: string }; result: GpuListResult };
  engine_run: { args: { req: ProcessRequest }; result: ProcessResult };
  engine_cancel: { args: None; result: true };
  system_self_check: { args: None; result: SelfCheckResult };
}

export type CommandName = keyof Commands;

/** Sends one back-end command with its typed argument object. */
export function command<K extends CommandName>(name: K, args: Commands[K]["args"]): Promise<Commands[K]["result"]> {
  return invoke<Commands[K]["result"]>(name, args);
}

export const getAppPaths = () => command("get_app_paths", {});
export const selfCheck = () => command("system_self_check", {});
export const listEngines = () => command("engine_list", {});
export const listModels = (engineId: string) => command("engine_list_models", { engineId });
export const listGpus = (engineId: string) => command("engine_list_gpus", { engineId });
export const engineRun = (req: ProcessRequest) => command("engine_run", { req });
export const engineCancel = () => command("engine_cancel", {});
export const imageProbe = (path: string) => command("image_probe", { path });
export const clipboardImage = () => command("clipboard_save_image", {});
export const saveResult = (src: string, dest: string, format: string, quality: number, pngCompression: number) =>
  command("save_result", { req: { src, dest, format, quality, pngCompression } });
export const configGet = () => command("config_get", {});
export const configSet = (config: AppConfig) => command("config_set", { config });
export const pathExists = (path: string) => command("path_exists", { path });
export const clearCache = () => command("clear_cache", {});
export const openInExplorer = (path: string) => command("open_in_explorer", { path });
