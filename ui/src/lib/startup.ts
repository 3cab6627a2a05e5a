// What the page does once its root is mounted, and the window-wide handlers
// it installs on the way.
import { watch } from "vue";
import { clipboardImage } from "../api";
import { appWindow, type DragDropEvent } from "../host";
import { setLocale } from "../i18n";
import { useEngineStore, useImageStore, useSettingsStore, useUiStore } from "../stores";
import { openImage } from "./actions";
import { isDark } from "./look";
import { zoomModel } from "./zoom";

export function applyTheme(theme: string, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", isDark(theme));
}

const zoomKeys = new Map<string, () => void>([
  ["=", () => zoomModel.zoomIn()],
  ["+", () => zoomModel.zoomIn()],
  ["-", () => zoomModel.zoomOut()],
  ["0", () => zoomModel.fit()],
  ["1", () => zoomModel.actual()],
]);

/** Ctrl+O, Ctrl+Enter and the image view's zoom keys, wherever the focus is. */
export function onShortcut(e: KeyboardEvent): void {
  if (!e.ctrlKey) return;
  const key = e.key.toLowerCase();
  const zoom = zoomKeys.get(e.key);
  if (key === "o") {
    e.preventDefault();
    void openImage();
  } else if (key === "enter") {
    e.preventDefault();
    void useEngineStore().run();
  } else if (zoom) {
    e.preventDefault();
    zoom();
  }
}

/** Any paste may carry a picture; the paste itself goes on, and a clipboard without one changes nothing. */
export function onPaste(): void {
  const image = useImageStore();
  clipboardImage()
    .then((info) => image.loadPath(info.path))
    .catch(() => undefined);
}

/** The drop's work, which nobody waits for: its failure is the error overlay's. */
export function onDragDrop(e: DragDropEvent): Promise<void> {
  const ui = useUiStore();
  if (e.type === "enter" || e.type === "over") ui.fileDragging = true;
  else if (e.type === "leave") ui.fileDragging = false;
  else if (e.type === "drop") {
    ui.fileDragging = false;
    // The probe decides whether it is a picture.
    if (e.paths.length > 0) return useImageStore().loadPath(e.paths[0]);
    // A file the host could not name to the page fails with the host's reason.
    if (e.error) return Promise.reject(e.error);
  }
  return Promise.resolve();
}

/** Theme, language and window title follow the settings for the page's life. */
export function watchSettings(): void {
  const settings = useSettingsStore();
  watch(() => settings.config.theme, (t) => applyTheme(t), { immediate: true });
  watch(() => settings.config.locale, (l) => setLocale(l), { immediate: true });
  // The native title starts as the product name; only a change is sent.
  watch(
    () => settings.config.windowTitle,
    (title) => void appWindow.setTitle(title),
  );
}

/**
 * The start-up sequence. An engine that cannot be chosen (the stored one's
 * folder is gone, say) does not end it: the page must stay of use, taking
 * pictures by drop, paste and shortcut while the user picks another engine
 * and makes it the default. Its failure reaches the caller, and so the error
 * overlay, once the rest stands. A failing drop subscription ends it there.
 */
export async function startUp(win: Window = window): Promise<void> {
  const settings = useSettingsStore();
  const ui = useUiStore();
  await settings.load();
  applyTheme(settings.config.theme);
  setLocale(settings.config.locale);
  ui.sidePanelCollapsed = settings.config.ui.sidePanelCollapsed;
  ui.sidePanelWidth = settings.config.ui.sidePanelWidth;
  let engineFailure: { error: unknown } | null = null;
  try {
    await useEngineStore().init(settings.config.engineId, settings.config.modelId);
  } catch (error) {
    engineFailure = { error };
  }
  await appWindow.onDragDropEvent(onDragDrop);
  // Capture phase: a focused field or an open dialog must not swallow the shortcuts.
  win.addEventListener("keydown", onShortcut, true);
  win.addEventListener("paste", onPaste);
  if (engineFailure) throw engineFailure.error;
}
