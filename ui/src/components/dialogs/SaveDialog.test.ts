import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { mount, type VueWrapper } from "@vue/test-utils";
import { NButton, NDialogProvider, NMessageProvider, NSelect } from "naive-ui";
import { frontendConfigDefaults, imageEntry, type OutputConfig } from "../../api";
import { useEngineStore, useImageStore, useSettingsStore, useUiStore } from "../../stores";
import { held, settle, type FakeHost, type Handler } from "../../test/fakeHost";
import { backEnd, dropHost, freshPinia } from "../side/fixtures";
import SaveDialog from "./SaveDialog.vue";

let wrapper: VueWrapper | null = null;
afterEach(() => {
  // The kit's notice hides itself on a timer that unmounting does not clear;
  // left running, it fires once the file's window is gone ("window is not defined").
  (wrapper?.findComponent(NMessageProvider).vm as { destroyAll(): void } | undefined)?.destroyAll();
  wrapper?.unmount();
  wrapper = null;
  dropHost();
});

const RESULT = "C:\\kavo\\cache\\result-260105-070809.png";

const picture = (path: string, format: string) => imageEntry({ path, width: 8, height: 6, format, size: 100 });

/** A Windows back end with a result of the given source at scale 4. */
function setUp(over: Record<string, Handler> = {}, source = "D:\\pics\\cat.photo.png", format = "png"): FakeHost {
  const host = backEnd({ path_exists: () => false, save_result: (a) => (a.req as { dest: string }).dest, ...over });
  const pinia = freshPinia();
  useEngineStore().$patch({ pathSep: "\\", scale: 4 });
  const image = useImageStore();
  image.source = picture(source, format);
  image.result = picture(RESULT, "png");
  const Host = defineComponent(
    () => () => h(NMessageProvider, null, { default: () => h(NDialogProvider, null, { default: () => h(SaveDialog) }) }),
  );
  wrapper = mount(Host, { attachTo: document.body, global: { plugins: [pinia] } });
  return host;
}

function setOutput(over: Partial<OutputConfig>): void {
  useSettingsStore().config.output = { ...frontendConfigDefaults().output, ...over };
}

async function show(open = true): Promise<void> {
  useUiStore().saveOpen = open;
  await settle();
}

const el = <T extends Element = HTMLElement>(selector: string) => document.body.querySelector<T>(selector);
const valueOf = (selector: string) => el<HTMLInputElement>(`${selector} input`)!.value;
const targetLine = () => el(".save-target")!.textContent;
const fields = () => ({
  dir: valueOf(".save-dir"),
  name: valueOf(".save-name"),
  format: formatSelect().props("value"),
  target: targetLine(),
});

function formatSelect() {
  return wrapper!.findAllComponents(NSelect).find((s) => s.classes().includes("save-format"))!;
}

async function typeName(text: string): Promise<void> {
  const input = el<HTMLInputElement>(".save-name input")!;
  input.value = text;
  input.dispatchEvent(new Event("input"));
  await settle();
}

async function click(selector: string): Promise<void> {
  el<HTMLElement>(selector)!.click();
  await settle();
}

/** Calls the Save button's handler directly, so a failure it lets through reaches the test. */
const pressSave = () =>
  (wrapper!.findAllComponents(NButton).find((b) => b.classes().includes("save-confirm"))!.props("onClick") as () => Promise<void>)();

const failureShown = () =>
  el(".save-failure") && [el(".save-failure .n-alert-body__title")?.textContent, el(".save-failure .n-alert-body__content")?.textContent];

const saved = (host: FakeHost) => host.sent.filter((s) => s.cmd === "save_result").map((s) => s.args.req);

describe("save dialog: the proposal", () => {
  it("proposes the source's folder and name with the suffix at the engine's scale", async () => {
    setUp();
    await show();
    expect(fields()).toEqual({
      dir: "D:\\pics",
      name: "cat.photo_4x",
      format: "source",
      target: "目标路径：D:\\pics\\cat.photo_4x.png",
    });
  });

  it("refills every field on each opening, and keeps them when no source is open", async () => {
    setUp();
    await show();
    await typeName("mine");
    await show(false);

    setOutput({ outputMode: "custom", customDir: "E:\\out", nameSuffix: "-${scale}", format: "jpg", jpegQuality: 70 });
    useEngineStore().scale = 2;
    await show();
    expect(fields()).toEqual({ dir: "E:\\out", name: "cat.photo-2", format: "jpg", target: "目标路径：E:\\out\\cat.photo-2.jpg" });
    expect(el<HTMLInputElement>(".save-quality input")!.value).toBe("70");

    await typeName("mine");
    await show(false);
    useImageStore().source = null;
    await show();
    expect(fields()).toMatchObject({ dir: "E:\\out", name: "mine", format: "jpg" });
  });

  it.each([
    // source format, format setting, target ending, row shown
    ["jpeg", "source", ".jpg", ".save-quality"],
    ["jpeg", "png", ".png", ".save-png"],
    ["bmp", "source", ".png", ".save-png"],
    ["png", "webp", ".webp", ".save-webp-hint"],
    ["webp", "source", ".webp", ".save-webp-hint"],
  ])("a %s source with format %j is written as %s with its options", async (sourceFormat, format, ending, row) => {
    setUp({}, "/home/me/cat.img", sourceFormat);
    useEngineStore().pathSep = "/";
    setOutput({ format });
    await show();
    expect(targetLine()).toBe(`目标路径：/home/me/cat_4x${ending}`);
    expect([".save-quality", ".save-png", ".save-webp-hint"].filter((r) => el(r))).toEqual([row]);
  });

  it.each([
    ["the scale its result was made at", 2, "cat.photo_2x"],
    ["the panel's scale when its result does not say", undefined, "cat.photo_1x"],
  ])("names the copy after %s", async (_n, madeAt, name) => {
    setUp();
    useEngineStore().scale = 1;
    useImageStore().result = { ...picture(RESULT, "png"), scale: madeAt };
    await show();
    expect(valueOf(".save-name")).toBe(name);
  });

  it.each([
    ["the pictures folder", { 12: "/home/me/Pictures", 11: "/home/me" }, "/home/me/Pictures"],
    ["the home folder without one", { 11: "/home/me" }, "/home/me"],
    ["no folder when the desktop names none, so one has to be chosen", {}, ""],
  ])("a pasted picture in the cache proposes %s", async (_n, folders: Record<number, string>, dir) => {
    setUp(
      {
        "plugin:path|resolve_directory": (a) => {
          if (!folders[a.directory as number]) throw "unknown path";
          return folders[a.directory as number];
        },
      },
      "/k/cache/clipboard-260105-070809.png",
    );
    useEngineStore().$patch({ pathSep: "/", cacheDir: "/k/cache" });
    await show();
    await settle();
    expect(fields()).toEqual({
      dir,
      name: "clipboard-260105-070809_4x",
      format: "source",
      target: "目标路径：" + (dir && `${dir}/clipboard-260105-070809_4x.png`),
    });
    expect(el<HTMLButtonElement>(".save-confirm")!.disabled).toBe(!dir);
  });

  it("cannot save without a file name, and then names no target", async () => {
    setUp();
    await show();
    await typeName("");
    expect(targetLine()).toBe("目标路径：");
    expect(el<HTMLButtonElement>(".save-confirm")!.disabled).toBe(true);
    await typeName("x");
    expect(el<HTMLButtonElement>(".save-confirm")!.disabled).toBe(false);
  });

  it.each([
    ["a chosen folder replaces the folder", "F:\\elsewhere", "F:\\elsewhere"],
    ["cancelling keeps it", null, "D:\\pics"],
  ])("browsing from the current folder: %s", async (_n, picked, expected) => {
    const host = setUp({ "plugin:dialog|open": () => picked });
    await show();
    await click(".save-browse");
    expect(host.sent.find((s) => s.cmd === "plugin:dialog|open")!.args).toEqual({
      options: { directory: true, defaultPath: "D:\\pics" },
    });
    expect(valueOf(".save-dir")).toBe(expected);
  });
});

describe("save dialog: writing", () => {
  const written = { src: RESULT, dest: "D:\\pics\\cat.photo_4x.jpg", format: "jpg", quality: 75, pngCompression: 2 };

  it("writes a new file with the five values, then closes with the notice", async () => {
    const host = setUp({}, "D:\\pics\\cat.photo.jpeg", "jpeg");
    setOutput({ jpegQuality: 75, pngCompression: 2 });
    await show();
    await click(".save-confirm");
    expect(host.names()).toEqual(["path_exists", "save_result"]);
    expect(host.sent[0].args).toEqual({ path: written.dest });
    expect(saved(host)).toEqual([written]);
    expect(useUiStore().saveOpen).toBe(false);
    expect(el(".n-message")?.textContent).toBe("已保存");
  });

  it.each([
    ["cancelling writes nothing and stays open", ".n-dialog__action .n-button:not(.n-button--warning-type)", [], true, null],
    ["confirming writes and closes with the notice", ".n-dialog__action .n-button--warning-type", [written], false, "已保存"],
  ])("an existing target asks first: %s", async (_n, answer, writes, stillOpen, notice) => {
    const host = setUp({ path_exists: () => true }, "D:\\pics\\cat.photo.jpeg", "jpeg");
    setOutput({ jpegQuality: 75, pngCompression: 2 });
    await show();
    await click(".save-confirm");
    expect([el(".n-dialog__title")?.textContent, el(".n-dialog__content")?.textContent]).toEqual([
      "处理失败",
      "目标文件已存在，是否覆盖？",
    ]);
    expect([...document.body.querySelectorAll(".n-dialog__action .n-button")].map((b) => b.textContent)).toEqual(["取消", "确认"]);
    expect(saved(host)).toEqual([]);

    await click(answer);
    expect(saved(host)).toEqual(writes);
    expect(useUiStore().saveOpen).toBe(stillOpen);
    expect(el(".n-message")?.textContent ?? null).toBe(notice);
  });

  it.each([
    ["path_exists", "Permission denied (os error 13)", ["path_exists"]],
    ["save_result", "无法写入文件", ["path_exists", "save_result"]],
    ["save_result", "Read-only file system (os error 30)", ["path_exists", "save_result"]],
  ])("a failing %s shows %j in the dialog, which stays open for another folder", async (cmd, text, sent) => {
    let failing = true;
    const host = setUp({
      [cmd]: (a) => {
        if (failing) throw text;
        return cmd === "path_exists" ? false : (a.req as { dest: string }).dest;
      },
      "plugin:dialog|open": () => "E:\\elsewhere",
    });
    await show();
    await expect(pressSave()).resolves.toBeUndefined();
    await settle();
    expect(host.names()).toEqual(sent);
    expect(useUiStore().saveOpen).toBe(true);
    expect(el(".n-message")).toBeNull();
    expect(failureShown()).toEqual(["处理失败", text]);

    // Shown until the target changes or the dialog opens afresh.
    await show(false);
    await show();
    expect(el(".save-failure")).toBeNull();
    await expect(pressSave()).resolves.toBeUndefined();
    await settle();
    expect(failureShown()).toEqual(["处理失败", text]);
    failing = false;
    await click(".save-browse");
    expect(el(".save-failure")).toBeNull();
    await click(".save-confirm");
    expect(saved(host).at(-1)).toEqual({ src: RESULT, dest: "E:\\elsewhere\\cat.photo_4x.png", format: "png", quality: 90, pngCompression: 1 });
    expect(useUiStore().saveOpen).toBe(false);
    expect(el(".n-message")?.textContent).toBe("已保存");
  });

  it("writes the result it was opened for, though another picture and its result take its place meanwhile", async () => {
    const host = setUp({}, "D:\\pics\\alice.jpeg", "jpeg");
    await show();
    const image = useImageStore();
    image.source = picture("D:\\pics\\bob.png", "png");
    image.result = { ...picture("C:\\kavo\\cache\\result-bob.png", "png"), scale: 2 };
    await settle();
    expect(targetLine()).toBe("目标路径：D:\\pics\\alice_4x.jpg");
    await click(".save-confirm");
    expect(saved(host)).toEqual([{ src: RESULT, dest: "D:\\pics\\alice_4x.jpg", format: "jpg", quality: 90, pngCompression: 1 }]);
  });

  type Waiting = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  it.each([
    // what answers late, the command held, its answer to the earlier opening, and to the newer one
    ["the write's success", "save_result", (w: Waiting) => w.resolve("D:\\pics\\alice_4x.jpg"), "D:\\pics\\bob_2x.png"],
    ["the write's failure", "save_result", (w: Waiting) => w.reject("无法写入文件"), "D:\\pics\\bob_2x.png"],
    ["an existing target's question", "path_exists", (w: Waiting) => w.resolve(true), false],
  ])("%s from an earlier opening leaves the dialog opened since for a newer result alone", async (_n, cmd, answer, newer) => {
    const answers = held<unknown>();
    const host = setUp({ [cmd]: answers.handler }, "D:\\pics\\alice.jpeg", "jpeg");
    await show();
    await click(".save-confirm");
    expect(answers.waiting).toHaveLength(1);

    // Escape, and the dialog opened again for the result of another picture.
    await show(false);
    const image = useImageStore();
    image.source = picture("D:\\pics\\bob.png", "png");
    image.result = { ...picture("C:\\kavo\\cache\\result-bob.png", "png"), scale: 2 };
    await show();
    answer(answers.waiting[0]);
    await settle();
    expect(useUiStore().saveOpen).toBe(true);
    expect(targetLine()).toBe("目标路径：D:\\pics\\bob_2x.png");
    expect([el(".save-failure"), el(".n-message"), el(".n-dialog")]).toEqual([null, null, null]);

    // The newer opening's own save gets its answer.
    await click(".save-confirm");
    answers.waiting[1].resolve(newer);
    await settle();
    expect(saved(host).at(-1)).toMatchObject({ src: "C:\\kavo\\cache\\result-bob.png", dest: "D:\\pics\\bob_2x.png" });
    expect(useUiStore().saveOpen).toBe(false);
    expect(el(".n-message")?.textContent).toBe("已保存");
  });

  it.each([
    ["an existing one asks nothing", true, ["path_exists"]],
    ["a new one is not written", false, ["path_exists"]],
  ])("a dialog closed while its target is looked at was given up: %s", async (_n, exists, sent) => {
    const answers = held<unknown>();
    const host = setUp({ path_exists: answers.handler });
    await show();
    await click(".save-confirm");
    await show(false);
    answers.waiting[0].resolve(exists);
    await settle();
    expect(host.names()).toEqual(sent);
    expect([el(".n-dialog"), el(".n-message")]).toEqual([null, null]);
  });

  it("without a result asks nothing of the writer and stays open", async () => {
    const host = setUp();
    useImageStore().result = null;
    await show();
    await click(".save-confirm");
    expect(host.names()).toEqual(["path_exists"]);
    expect(useUiStore().saveOpen).toBe(true);
  });
});
