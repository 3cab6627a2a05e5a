import { invoke } from "./channel";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: one path, several, or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

export function save(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

export async function message(
  text: string,
  options: { title?: string; kind?: "info" | "warning" | "error" } = {},
): Promise<void> {
  await invoke("plugin:dialog|message", { message: text, title: options.title, kind: options.kind });
}

export const IMAGE_FILTER: DialogFilter = { name: "Images", extensions: ["jpg", "jpeg", "png", "webp"] };
