import { describe, it, expect, beforeEach } from "vitest";
import { computed } from "vue";
import zhCN from "./zh-CN";
import enUS from "./en-US";
import { catalogue, hasMessage, locale, setLocale, translate, type MessageTree } from "./index";

function leaves(tree: MessageTree, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [part, node] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${part}` : part;
    if (node !== null && typeof node === "object") {
      for (const [p, text] of leaves(node, path)) out.set(p, text);
    } else {
      out.set(path, node);
    }
  }
  return out;
}

const languages = [
  ["zh-CN", zhCN],
  ["en-US", enUS],
] as const;

const groupCounts: [string, number][] = [
  ["app", 1],
  ["common", 14],
  ["engine", 2],
  ["model", 12],
  ["configPanel", 7],
  ["param", 3],
  ["denoise", 5],
  ["preview", 25],
  ["status", 3],
  ["settings", 27],
  ["about", 3],
  ["error", 13],
  ["save", 14],
];

beforeEach(() => {
  setLocale("zh-CN");
});

describe("catalogue shape", () => {
  it("registers both trees under their language ids", () => {
    expect(catalogue["zh-CN"]).toBe(zhCN);
    expect(catalogue["en-US"]).toBe(enUS);
  });

  it("holds the same 129 keys in both languages", () => {
    const zhKeys = [...leaves(zhCN).keys()].sort();
    const enKeys = [...leaves(enUS).keys()].sort();
    expect(zhKeys).toHaveLength(129);
    expect(enKeys).toEqual(zhKeys);
  });

  it.each(languages)("%s lists the groups in order with their key counts", (_, tree) => {
    expect(Object.keys(tree)).toEqual(groupCounts.map(([group]) => group));
    const counts = groupCounts.map(([group]) => [group, leaves(tree[group] as MessageTree).size]);
    expect(counts).toEqual(groupCounts);
  });

  it.each(languages)("%s has a non-empty string at every leaf", (_, tree) => {
    const bad = [...leaves(tree)].filter(([, text]) => typeof text !== "string" || text === "");
    expect(bad).toEqual([]);
  });
});

describe("texts", () => {
  // Escapes make the characters that are easy to mistype explicit.
  it.each([
    ["preview.compareHint", "左：原图\u3000右：模型输出", "Left: original\u3000Right: model output"],
    ["settings.valueOutOfRange", "取值范围 {min}\u2013{max}", "Range {min}\u2013{max}"],
    ["settings.valueMustBeZeroOrMin", "须为 0（自动）或不小于 {n}", "Must be 0 (auto) or \u2265 {n}"],
    ["status.running", "处理中\u2026", "Processing\u2026"],
    ["save.browse", "浏览\u2026", "Browse\u2026"],
    [
      "error.OUT_OF_MEMORY",
      "显存/内存不足，请在设置-高级中调小分块大小（tile，如 200/100）或更换轻量模型",
      "Out of VRAM/memory. In Settings \u2192 Advanced, reduce the tile size (e.g. 200/100) or use a lighter model",
    ],
    [
      "configPanel.enginePackHint",
      "未检测到引擎，请下载对应引擎包解压合并到程序目录后重启",
      "No engine detected \u2014 download an engine pack and extract it into the program directory, then restart",
    ],
    ["preview.empty", "点击此处打开图片，或将图片拖拽 / 粘贴到此处", "Click here to open an image, or drag & drop / paste one here"],
    ["preview.actual", "实际尺寸\uff08100%\uff09", "Actual Size (100%)"],
    ["model.cunet.name", "CUnet\uff08高质量\uff09", "CUnet (High Quality)"],
    ["save.quality", "质量\uff081-100\uff09", "Quality (1-100)"],
    ["denoise.-1", "不降噪", "No denoise"],
    ["denoise.0", "0 级\uff08轻微\uff09", "Level 0 (light)"],
    [
      "model.upconv-anime.desc",
      "waifu2x 轻量动漫风格模型\uff0c2x 放大、速度快\uff0c适合动漫风格艺术图。",
      "The lightweight waifu2x anime-style model. Fast 2x upscaling for anime-style art.",
    ],
    ["error.CANCELLED", "已取消处理", "Processing cancelled"],
    ["error.fileOverwrite", "目标文件已存在\uff0c是否覆盖\uff1f", "The target file already exists. Overwrite it?"],
    ["app.name", "KAVO-无损放大工具", "KAVO - Lossless Upscaler"],
  ])("%s is exact in both languages", (key, zh, en) => {
    expect(leaves(zhCN).get(key)).toBe(zh);
    expect(leaves(enUS).get(key)).toBe(en);
  });

  it.each(languages)("%s has placeholders only where callers fill them", (_, tree) => {
    const found: Record<string, string[]> = {};
    const strayBraces: string[] = [];
    for (const [key, text] of leaves(tree)) {
      const names = [...String(text).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
      if (names.length) found[key] = names;
      if (/[{}]/.test(String(text).replace(/\{\w+\}/g, ""))) strayBraces.push(key);
    }
    expect(found).toEqual({
      "preview.sampleAt": ["scale"],
      "preview.slot": ["n"],
      "settings.valueMustBeZeroOrMin": ["n"],
      "settings.valueOutOfRange": ["max", "min"],
    });
    expect(strayBraces).toEqual([]);
  });
});

describe("translate", () => {
  it.each([
    ["zh-CN", "common.open", "打开图片"],
    ["en-US", "common.open", "Open Image"],
    ["en-US", "model.upconv-anime.name", "Anime Style upconv"],
    ["en-US", "denoise.-1", "No denoise"],
    ["en-US", "error.CANCELLED", "Processing cancelled"],
    ["fr-FR", "common.open", "打开图片"],
    ["fr-FR", "model.cunet.name", "CUnet（高质量）"],
    ["", "status.error", "处理失败"],
    // Language ids that are Object.prototype members must not be taken for trees.
    ["constructor", "common.save", "保存"],
    ["__proto__", "common.save", "保存"],
    ["constructor", "name", "name"],
  ])("in %s, %s reads %s", (language, key, text) => {
    setLocale(language);
    expect(translate(key)).toBe(text);
  });

  it.each([
    "no.such.key",
    "common.nothing",
    "model.unknown-model.name",
    "model.cunet",
    "common",
    "common.open.length",
    "common.",
    "",
    "constructor",
    "common.constructor",
    "__proto__",
    "common.__proto__",
    "toString",
    "model.cunet.hasOwnProperty",
    "constructor.name",
    "common.toString.name",
    "__proto__.constructor.name",
  ])("gives the key itself for %j, which is no text", (key) => {
    for (const language of ["zh-CN", "en-US"]) {
      setLocale(language);
      expect(translate(key)).toBe(key);
    }
  });

  it("falls back to Chinese for a key only the Chinese tree holds", () => {
    const common = zhCN.common as MessageTree;
    common.onlyInChinese = "仅中文";
    try {
      setLocale("en-US");
      expect(translate("common.onlyInChinese")).toBe("仅中文");
      expect(hasMessage("common.onlyInChinese")).toBe(false);
    } finally {
      delete common.onlyInChinese;
    }
  });

  it.each([
    ["zh-CN", "preview.slot", { n: 2 }, "效果图 2"],
    ["en-US", "preview.slot", { n: 2 }, "Sample 2"],
    ["zh-CN", "preview.slot", { n: 0.5 }, "效果图 0.5"],
    ["zh-CN", "preview.sampleAt", { scale: 4 }, "样例：默认 4x"],
    ["en-US", "settings.valueMustBeZeroOrMin", { n: 32 }, "Must be 0 (auto) or ≥ 32"],
    ["zh-CN", "settings.valueOutOfRange", { min: 1, max: 64 }, "取值范围 1–64"],
    ["en-US", "settings.valueOutOfRange", { min: 1, max: 64 }, "Range 1–64"],
    ["zh-CN", "settings.valueOutOfRange", { min: -1, max: "∞" }, "取值范围 -1–∞"],
    ["en-US", "settings.valueOutOfRange", { min: 1, max: "∞" }, "Range 1–∞"],
    // A value is inserted once and never scanned again for placeholders.
    ["en-US", "settings.valueOutOfRange", { min: "{max}", max: 5 }, "Range {max}–5"],
    ["en-US", "preview.slot", { n: "{n}" }, "Sample {n}"],
    ["en-US", "settings.valueOutOfRange", { min: 1 }, "Range 1–{max}"],
    ["en-US", "settings.valueOutOfRange", { scale: 2 }, "Range {min}–{max}"],
    ["en-US", "settings.valueOutOfRange", undefined, "Range {min}–{max}"],
    ["en-US", "common.open", { n: 2 }, "Open Image"],
    ["fr-FR", "preview.slot", { n: 3 }, "效果图 3"],
  ] as [string, string, Record<string, string | number> | undefined, string][])(
    "in %s, %s with %j reads %s",
    (language, key, values, text) => {
      setLocale(language);
      expect(translate(key, values)).toBe(text);
    },
  );

  it("recomputes dependent values when the language changes", () => {
    const label = computed(() => translate("common.open"));
    const known = computed(() => hasMessage("model.cunet.name"));
    expect([label.value, known.value]).toEqual(["打开图片", true]);
    setLocale("en-US");
    expect([label.value, known.value]).toEqual(["Open Image", true]);
    setLocale("fr-FR");
    expect([label.value, known.value]).toEqual(["打开图片", false]);
    expect(locale.value).toBe("fr-FR");
  });
});

describe("hasMessage", () => {
  it.each([
    ["zh-CN", "model.cunet.name", true],
    ["en-US", "model.upconv-anime.desc", true],
    ["en-US", "denoise.-1", true],
    ["en-US", "error.CANCELLED", true],
    ["fr-FR", "model.cunet.name", false],
    ["fr-FR", "common.open", false],
    ["constructor", "common.open", false],
    ["zh-CN", "model.cunet", false],
    ["en-US", "model", false],
    ["zh-CN", "model.unknown-model.name", false],
    ["en-US", "common.nothing", false],
    ["zh-CN", "common.open.length", false],
    ["zh-CN", "constructor", false],
    ["zh-CN", "common.__proto__", false],
    ["zh-CN", "constructor.name", false],
    ["constructor", "name", false],
    ["zh-CN", "", false],
  ])("in %s, %s is %s", (language, key, expected) => {
    setLocale(language);
    expect(hasMessage(key)).toBe(expected);
  });
});
