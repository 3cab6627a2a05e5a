// Small records for tests: every field at the back end's default unless given.
import type { ModelInfo, ParamSpec } from "../api/types";

export function paramSpec(overrides: Partial<ParamSpec> = {}): ParamSpec {
  return {
    key: "k",
    type: "string",
    label: "",
    hint: null,
    default: null,
    arg: null,
    min: null,
    max: null,
    step: null,
    options: [],
    optionsFrom: null,
    placeholder: null,
    omitDefault: false,
    minNonZero: null,
    pattern: null,
    ...overrides,
  };
}

export function modelInfo(id: string, overrides: Partial<ModelInfo> = {}): ModelInfo {
  return {
    id,
    nameKey: `model.${id}.name`,
    descKey: `model.${id}.desc`,
    scales: [2, 4],
    denoiseLevels: [],
    defaultScale: 4,
    defaultDenoise: 0,
    preview: [],
    ...overrides,
  };
}
