import { ref } from "vue";
import zhCN from "./zh-CN";
import enUS from "./en-US";

export type MessageTree = { [part: string]: string | MessageTree };

export const FALLBACK_LOCALE = "zh-CN";

export const catalogue: Record<string, MessageTree> = {
  "zh-CN": zhCN,
  "en-US": enUS,
};

// Reactive so that every template calling translate() re-renders when the
// language changes.
export const locale = ref<string>(FALLBACK_LOCALE);

export function setLocale(value: string): void {
  if (locale.value !== value) locale.value = value;
}

// Own-property checks keep parts such as "constructor" or "__proto__" from
// resolving to members of Object.prototype.
function treeOf(language: string): MessageTree | undefined {
  return Object.hasOwn(catalogue, language) ? catalogue[language] : undefined;
}

function lookup(tree: MessageTree | undefined, key: string): string | undefined {
  if (!tree) return undefined;
  let node: string | MessageTree = tree;
  for (const part of key.split(".")) {
    if (typeof node === "string" || !Object.hasOwn(node, part)) {
      return undefined;
    }
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

const PLACEHOLDER = /\{(\w+)\}/g;

export function translate(key: string, values?: Record<string, string | number>): string {
  const text =
    lookup(treeOf(locale.value), key) ?? lookup(treeOf(FALLBACK_LOCALE), key) ?? key;
  if (!values) return text;
  // A single pass, so a value that itself looks like a placeholder stays literal.
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole,
  );
}

// Only the current language counts: back-end model ids without texts in this
// language must show their key rather than a Chinese fallback.
export function hasMessage(key: string): boolean {
  return lookup(treeOf(locale.value), key) !== undefined;
}
