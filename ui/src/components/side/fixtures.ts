// Shared test records for the side panel's tests.
import { createPinia, setActivePinia, type Pinia } from "pinia";
import { mount } from "@vue/test-utils";
import type { Component } from "vue";
import { frontendConfigDefaults, type EngineInfo, type ParamSpec } from "../../api";
import { modelInfo, paramSpec } from "../../test/fixtures";
import { installFakeHost, type FakeHost, type Handler } from "../../test/fakeHost";

export const model = modelInfo;

export const spec = (key: string, over: Partial<ParamSpec> = {}) => paramSpec({ key, label: key, ...over });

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
