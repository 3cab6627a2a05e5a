import { defineStore } from "pinia";
import { computed, ref, shallowRef } from "vue";
import {
  engineCancel,
  engineRun,
  getAppPaths,
  imageProbe,
  listEngines,
  listGpus,
  listModels,
  type EngineInfo,
  type GpuListResult,
  type ModelInfo,
  type ParamSpec,
  type ParamValues,
  type ProcessRequest,
  type ProcessResult,
} from "../api";
import { engineParams, storedOrDefault, validateParamValue } from "../lib/params";
import { timeStamp } from "../lib/stamp";
import { useImageStore } from "./image";
import { useSettingsStore } from "./settings";

export type RunPhase = "idle" | "running" | "success" | "error";

/** The code a run ends with when a command of the run itself fails. */
export const COMMAND_FAILED_CODE = "PROCESS_FAILED";

export const noModelText = (engineId: string) =>
  `当前引擎（${engineId}）没有可用模型，请重新选择引擎，或检查程序目录下的 engines 是否完整`;

/**
 * The expert-parameter values a run sends: for each declared parameter the
 * stored value, or its default when none is stored or the stored one fails
 * its check. Undeclared keys and parameters with neither stay out.
 */
export function buildOptions(specs: ParamSpec[], stored: ParamValues | undefined): ParamValues {
  const options: ParamValues = {};
  for (const spec of specs) {
    let value = storedOrDefault(stored, spec);
    if (validateParamValue(spec, value)) value = spec.default;
    if (value !== undefined && value !== null) options[spec.key] = value;
  }
  return options;
}

const messageOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export const useEngineStore = defineStore("engine", () => {
  const engineId = ref("realesrgan");
  const engines = shallowRef<EngineInfo[]>([]);
  const models = shallowRef<ModelInfo[]>([]);
  const modelId = ref("");
  const scale = ref(4);
  const denoise = ref(0);
  const phase = ref<RunPhase>("idle");
  const durationMs = ref(0);
  const errorCode = ref<string | null>(null);
  const errorText = ref("");
  const pathSep = ref("/");
  const cacheDir = ref("");

  const gpuCache = new Map<string, GpuListResult>();
  let selectTicket = 0;

  const currentModel = computed(() => models.value.find((m) => m.id === modelId.value) ?? null);
  const isRunning = computed(() => phase.value === "running");
  const availableScales = computed(() => currentModel.value?.scales ?? []);
  const availableDenoise = computed(() => currentModel.value?.denoiseLevels ?? []);
  const supportsDenoise = computed(() => availableDenoise.value.length > 0);
  const currentAdvancedSpecs = computed(
    () => engines.value.find((e) => e.id === engineId.value)?.advanced ?? [],
  );

  async function ensurePaths(): Promise<void> {
    if (cacheDir.value) return;
    const paths = await getAppPaths();
    cacheDir.value = paths.cacheDir;
    pathSep.value = paths.sep || "/";
  }

  async function loadEngines(): Promise<void> {
    engines.value = await listEngines();
  }

  async function loadGpus(id: string): Promise<GpuListResult> {
    const cached = gpuCache.get(id);
    if (cached) return cached;
    const list = await listGpus(id);
    gpuCache.set(id, list);
    return list;
  }

  async function selectEngine(id: string, preferredModel?: string): Promise<void> {
    if (engines.value.length === 0) await loadEngines();
    engineId.value = id;
    const ticket = ++selectTicket;
    const list = await listModels(id);
    // A reply overtaken by a later choice would pair its models with another engine.
    if (ticket !== selectTicket) return;
    models.value = list;
    const chosen = (preferredModel !== undefined && list.find((m) => m.id === preferredModel)) || list[0];
    if (chosen) selectModel(chosen.id);
    else modelId.value = "";
  }

  function selectModel(id: string): void {
    const model = models.value.find((m) => m.id === id);
    if (!model) return;
    modelId.value = id;
    scale.value = model.defaultScale;
    denoise.value = model.defaultDenoise;
  }

  function setScale(value: number): void {
    if (!availableScales.value.includes(value)) return;
    scale.value = value;
    if (value === 1 && denoise.value === -1) denoise.value = 0;
  }

  function setDenoise(level: number): void {
    if (availableDenoise.value.includes(level)) denoise.value = level;
  }

  async function init(id: string, preferredModel: string): Promise<void> {
    await ensurePaths();
    await selectEngine(id, preferredModel);
  }

  /** A command of the run itself failed: the run is over, and the caller still sees why. */
  function failed(e: unknown): never {
    phase.value = "error";
    errorCode.value = COMMAND_FAILED_CODE;
    errorText.value = messageOf(e);
    throw e;
  }

  async function run(): Promise<void> {
    const image = useImageStore();
    const settings = useSettingsStore();
    const source = image.source;
    if (!source || phase.value === "running") return;
    const model = currentModel.value;
    if (!model) {
      phase.value = "error";
      errorCode.value = "INVALID_PARAMS";
      errorText.value = noModelText(engineId.value);
      return;
    }
    // Running from here on, so a second start while the folders are still
    // being fetched finds the guard closed.
    phase.value = "running";
    errorCode.value = null;
    errorText.value = "";
    try {
      await ensurePaths();
    } catch (e) {
      failed(e);
    }
    const req: ProcessRequest = {
      engineId: engineId.value,
      modelId: model.id,
      scale: scale.value,
      denoise: denoise.value,
      inputPath: source.meta.path,
      outputPath: cacheDir.value + pathSep.value + "result-" + timeStamp(new Date()) + ".png",
      outputFormat: "png",
      options: buildOptions(currentAdvancedSpecs.value, engineParams(settings.config, engineId.value)),
    };
    let result: ProcessResult;
    try {
      result = await engineRun(req);
    } catch (e) {
      failed(e);
    }
    durationMs.value = result.durationMs;
    if (result.cancelled) {
      phase.value = "idle";
      return;
    }
    if (result.success && result.outputPath) {
      // A picture opened during the run never gets a result made from another
      // one, nor from what the same file held before it was opened again.
      const stillShown = () => image.source === source;
      if (stillShown()) {
        let info;
        try {
          info = await imageProbe(result.outputPath);
        } catch (e) {
          failed(e);
        }
        if (stillShown()) {
          image.setResult(info, req.scale);
          phase.value = "success";
          return;
        }
      }
      phase.value = "idle";
      return;
    }
    phase.value = "error";
    errorCode.value = result.errorCode;
    errorText.value = result.error ?? "";
  }

  async function cancel(): Promise<void> {
    await engineCancel();
  }

  return {
    engineId,
    engines,
    models,
    modelId,
    scale,
    denoise,
    phase,
    durationMs,
    errorCode,
    errorText,
    pathSep,
    /** The program's cache folder, empty until the folders are known. */
    cacheDir,
    currentModel,
    isRunning,
    availableScales,
    availableDenoise,
    supportsDenoise,
    currentAdvancedSpecs,
    loadEngines,
    loadGpus,
    selectEngine,
    selectModel,
    setScale,
    setDenoise,
    init,
    run,
    cancel,
  };
});
