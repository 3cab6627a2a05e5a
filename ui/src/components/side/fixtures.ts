// Shared test records for the side panel's tests.
import { createPinia, setActivePinia, type Pinia } from "pinia";
import { mount } from "@vue/test-utils";
import type { Component } from "vue";
import { frontendConfigDefaults, type EngineInfo, type ModelInfo, type ParamSpec } from "../../api";
import { installFakeHost, type FakeHost, type Handler } from "../../test/fakeHost";

export function model(id: string, over: Partial<ModelInfo> = {}): ModelInfo {
  return {
    id,
    nameKey: `model.${id}.name`,
    descKey: `model.${id}.desc`,
    scales: [2, 4],
    denoiseLevels: [],
    defaultScale: 4,
    defaultDenoise: 0,
    preview: [],
    ...over,
  };
}

export function spec(key: string, over: Partial<ParamSpec> = {}): ParamSpec {
  return {
    key,
    type: "string",
    label: key,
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
    ...over,
  };
}

export const engineInfo = (id: string, advanced: ParamSpec[] = [], name: string | null = null): EngineInfo => ({
  id,
  nameKey: `engine.${id}.name`,
  name,
  advanced,
});

/** A back end that answers the commands the panel's stores send, each replaceable per test. */
export function backEnd(over: Record<string, Handler> = {}): FakeHost {
  return installFakeHost({
    get_app_paths: () => ({ cacheDir: "/k/cache", sep: "/" }),
    config_get: () => frontendConfigDefaults(),
    config_set: (a) => a.config,
    engine_list: () => [],
    engine_list_models: () => [],
    engine_list_gpus: () => ({ gpus: [], supportsCpu: false }),
    image_probe: (a) => ({ path: a.path, width: 8, height: 6, format: "png", size: 100 }),
    engine_cancel: () => true,
    ...over,
  });
}

export function freshPinia(): Pinia {
  const pinia = createPinia();
  setActivePinia(pinia);
  return pinia;
}

export const mountIn = (pinia: Pinia, component: Component) =>
  mount(component, { global: { plugins: [pinia] }, attachTo: document.body });

export function dropHost(): void {
  delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
  document.body.innerHTML = "";
}
