import { defineStore } from "pinia";
import { ref, toRaw } from "vue";
import { configGet, configSet, frontendConfigDefaults, type AppConfig } from "../api";

export const useSettingsStore = defineStore("settings", () => {
  const config = ref<AppConfig>(frontendConfigDefaults());

  async function load(): Promise<void> {
    try {
      config.value = await configGet();
    } catch {
      // A settings file the back end cannot give leaves the page on its defaults.
      config.value = frontendConfigDefaults();
    }
  }

  // Saves go out one after another, each with the record as it stood when it
  // was asked for, and only the newest one's reply is adopted: a late reply
  // can never bring back a value the user has changed since.
  let queue: Promise<unknown> = Promise.resolve();
  let newest = 0;

  function save(): Promise<void> {
    const ticket = ++newest;
    const record = JSON.parse(JSON.stringify(toRaw(config.value))) as AppConfig;
    const done = queue.then(async () => {
      const stored = await configSet(record);
      if (ticket === newest) config.value = stored;
    });
    queue = done.catch(() => undefined);
    return done;
  }

  return { config, load, save };
});
