import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { mount, type VueWrapper } from "@vue/test-utils";
import { NButton, NDialogProvider, NMessageProvider, NSelect } from "naive-ui";
import type { Pinia } from "pinia";
import { frontendConfigDefaults, type AppConfig, type ModelInfo } from "../../api";
import { useSettingsStore, useUiStore } from "../../stores";
import { held, settle, type FakeHost, type Handler } from "../../test/fakeHost";
import { backEnd, dropHost, engineInfo, freshPinia, model } from "../side/fixtures";
import SettingsDialog from "./SettingsDialog.vue";

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  dropHost();
});

const MODELS: Record<string, ModelInfo[]> = {
  realesrgan: [model("realesr-animevideov3"), model("realesrgan-x4plus")],
  waifu2x: [model("cunet"), model("upconv-anime")],
  custom: [model("my-model")],
  mixed: [model("my-model"), model("realesrgan-x4plus")],
  empty: [],
};

/** A stored record away from the defaults in every member the dialog does not show. */
function stored(): AppConfig {
  const config = frontendConfigDefaults();
  config.windowTitle = "My upscaler";
  config.scale = 2;
  config.denoise = 1;
  config.engineAdvanced = { realesrgan: { tileSize: 200 } };
  config.ui = { sidePanelCollapsed: true, sidePanelWidth: 400 };
  return config;
}

interface Opened {
  host: FakeHost;
  pinia: Pinia;
  errors: unknown[];
}

async function setUp(over: Record<string, Handler> = {}): Promise<Opened> {
  const host = backEnd({
    engine_list: () => [engineInfo("realesrgan"), engineInfo("waifu2x"), engineInfo("custom", [], "My Engine"), engineInfo("mixed"), engineInfo("empty")],
    engine_list_models: (a) => MODELS[a.engineId as string] ?? [],
    clear_cache: () => null,
    ...over,
  });
  const pinia = freshPinia();
  useSettingsStore().config = stored();
  const errors: unknown[] = [];
  const Host = defineComponent(
    () => () =>
      h(NMessageProvider, null, { default: () => h(NDialogProvider, null, { default: () => h(SettingsDialog) }) }),
  );
  wrapper = mount(Host, {
    attachTo: document.body,
    global: { plugins: [pinia], config: { errorHandler: (e) => void errors.push(e) } },
  });
  return { host, pinia, errors };
}

async function openDialog(): Promise<void> {
  useUiStore().settingsOpen = true;
  await settle();
}

const el = <T extends Element = HTMLElement>(selector: string) => document.body.querySelector<T>(selector);

function select(cls: string) {
  const found = wrapper!.findAllComponents(NSelect).find((s) => s.classes().includes(cls));
  if (!found) throw new Error(`no select .${cls}`);
  return found;
}
const choices = (cls: string) =>
  (select(cls).props("options") as { label: string; value: string }[]).map((o) => [o.label, o.value]);
const selected = (cls: string) => select(cls).props("value");
async function choose(cls: string, value: string): Promise<void> {
  select(cls).vm.$emit("update:value", value);
  await settle();
}

function button(cls: string) {
  const found = wrapper!.findAllComponents(NButton).find((b) => b.classes().includes(cls));
  if (!found) throw new Error(`no button .${cls}`);
  return found;
}
/** Calls the button's handler directly, so a failure it lets through reaches the test. */
const press = (cls: string) => (button(cls).props("onClick") as () => Promise<void>)();

async function pickRadio(group: string, label: string): Promise<void> {
  const radio = [...document.body.querySelectorAll<HTMLElement>(`${group} .n-radio`)].find((r) => r.textContent?.trim() === label);
  radio!.querySelector("input")!.click();
  await settle();
}
const checkedRadio = (group: string) => el(`${group} .n-radio--checked`)?.textContent?.trim();

async function typeInto(selector: string, text: string): Promise<void> {
  const input = el<HTMLInputElement>(`${selector} input`)!;
  input.value = text;
  input.dispatchEvent(new Event("input"));
  await settle();
}

describe("settings dialog: the working copy", () => {
  it("leaves the stored settings alone on Cancel, and shows them again on the next opening", async () => {
    const { host } = await setUp();
    const before = stored();
    await openDialog();
    expect([checkedRadio(".settings-theme"), el<HTMLInputElement>(".settings-suffix input")!.value]).toEqual(["暗色", "_${scale}x"]);

    await pickRadio(".settings-theme", "亮色");
    await pickRadio(".settings-output-mode", "自定义目录");
    await typeInto(".settings-suffix", "_big");
    await choose("settings-format", "jpg");
    await choose("settings-engine", "waifu2x");
    expect(checkedRadio(".settings-theme")).toBe("亮色");
    await el<HTMLElement>(".settings-cancel")!.click();
    await settle();

    expect(useUiStore().settingsOpen).toBe(false);
    expect(useSettingsStore().config).toEqual(before);
    expect(host.names()).not.toContain("config_set");

    await openDialog();
    expect(checkedRadio(".settings-theme")).toBe("暗色");
    expect(checkedRadio(".settings-output-mode")).toBe("源图同目录");
    expect(el(".settings-custom-dir")).toBeNull();
    expect(el<HTMLInputElement>(".settings-suffix input")!.value).toBe("_${scale}x");
    expect([selected("settings-format"), selected("settings-engine"), selected("settings-model")]).toEqual([
      "source",
      "realesrgan",
      "realesrgan-x4plus",
    ]);
  });

  it("on Confirm stores the whole copy and closes only once the store has answered", async () => {
    const reply = held<AppConfig>();
    const { host } = await setUp({ config_set: reply.handler });
    await openDialog();
    await pickRadio(".settings-locale", "English");
    await choose("settings-engine", "waifu2x");
    await el<HTMLElement>(".settings-confirm")!.click();
    await settle();

    const expected = { ...stored(), locale: "en-US", engineId: "waifu2x", modelId: "cunet" };
    expect(reply.waiting.map((w) => w.args.config)).toEqual([expected]);
    expect(useUiStore().settingsOpen).toBe(true);
    reply.waiting[0].resolve({ ...expected, windowTitle: "as stored" });
    await settle();
    expect(useUiStore().settingsOpen).toBe(false);
    expect(useSettingsStore().config.windowTitle).toBe("as stored");
    expect(host.names().filter((n) => n === "config_set")).toHaveLength(1);
  });

  it("stays open when storing fails, with the edits already in the settings", async () => {
    await setUp({
      config_set: () => {
        throw "Permission denied (os error 13)";
      },
    });
    await openDialog();
    await pickRadio(".settings-theme", "亮色");
    await expect(press("settings-confirm")).rejects.toBe("Permission denied (os error 13)");
    expect(useUiStore().settingsOpen).toBe(true);
    expect(useSettingsStore().config.theme).toBe("light");
  });
});

describe("settings dialog: engine and model choices", () => {
  it.each([
    [
      "listed, by display name or catalogue text",
      () => [engineInfo("realesrgan"), engineInfo("custom", [], "My Engine"), engineInfo("nokey")],
      [["Real-ESRGAN", "realesrgan"], ["My Engine", "custom"], ["engine.nokey.name", "nokey"]],
    ],
    ["empty: the two known engines", () => [], [["Real-ESRGAN", "realesrgan"], ["waifu2x", "waifu2x"]]],
    [
      "failing: the two known engines",
      () => {
        throw "Command engine_list not found";
      },
      [["Real-ESRGAN", "realesrgan"], ["waifu2x", "waifu2x"]],
    ],
  ])("an engine list %s", async (_n, engines, expected) => {
    const { errors } = await setUp({ engine_list: engines });
    await openDialog();
    expect(choices("settings-engine")).toEqual(expected);
    expect(errors).toEqual([]);
  });

  it.each([
    // engine chosen, model choices, model selected
    ["waifu2x", [["CUnet（高质量）", "cunet"], ["动漫风格 upconv", "upconv-anime"]], "cunet"],
    ["mixed", [["model.my-model.name", "my-model"], ["通用照片 x4plus", "realesrgan-x4plus"]], "realesrgan-x4plus"],
    ["empty", [], ""],
  ])("choosing %s offers its models and keeps the stored model only if listed", async (id, expected, modelId) => {
    const { host } = await setUp();
    await openDialog();
    await choose("settings-engine", id);
    expect(host.sent.filter((s) => s.cmd === "engine_list_models").map((s) => s.args.engineId)).toEqual(["realesrgan", id]);
    expect(choices("settings-model")).toEqual(expected);
    expect(selected("settings-model")).toBe(modelId);
  });

  it("pairs the models with the engine chosen last, whatever order the replies come in", async () => {
    const replies = held<ModelInfo[]>();
    await setUp({ engine_list_models: replies.handler });
    await openDialog();
    replies.waiting[0].resolve(MODELS.realesrgan);
    await settle();
    await choose("settings-engine", "waifu2x");
    await choose("settings-engine", "empty");
    replies.waiting[2].resolve([]);
    replies.waiting[1].resolve(MODELS.waifu2x);
    await settle();
    expect([selected("settings-engine"), selected("settings-model"), choices("settings-model")]).toEqual(["empty", "", []]);
  });

  it("lets a failing model list reach the error handler and keeps the choices it had", async () => {
    let fail = false;
    const { errors } = await setUp({
      engine_list_models: (a) => {
        if (fail) throw "未知引擎: realesrgan";
        return MODELS[a.engineId as string];
      },
    });
    await openDialog();
    useUiStore().settingsOpen = false;
    await settle();
    fail = true;
    await openDialog();
    expect(errors).toEqual(["未知引擎: realesrgan"]);
    expect(choices("settings-model").map(([, id]) => id)).toEqual(["realesr-animevideov3", "realesrgan-x4plus"]);
    expect(useUiStore().settingsOpen).toBe(true);
  });
});

describe("settings dialog: folder and cache", () => {
  it.each([
    ["a chosen folder replaces it", "/srv/out", "/srv/out"],
    ["cancelling keeps it", null, "/old"],
  ])("the custom folder: %s", async (_n, picked, expected) => {
    const { host } = await setUp({ "plugin:dialog|open": () => picked });
    useSettingsStore().config.output = { ...stored().output, outputMode: "custom", customDir: "/old" };
    await openDialog();
    await el<HTMLElement>(".settings-pick-dir")!.click();
    await settle();
    expect(host.sent.find((s) => s.cmd === "plugin:dialog|open")!.args).toEqual({ options: { directory: true } });
    expect(el<HTMLInputElement>(".settings-custom-dir input")!.value).toBe(expected);
    expect(useSettingsStore().config.output.customDir).toBe("/old");
  });

  it("clears the cache and stays open", async () => {
    const { host } = await setUp();
    await openDialog();
    host.sent.length = 0;
    await press("settings-clear-cache");
    expect(host.names()).toEqual(["clear_cache"]);
    expect(useUiStore().settingsOpen).toBe(true);
  });
});
