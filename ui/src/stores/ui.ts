import { defineStore } from "pinia";
import { customRef, ref, watch } from "vue";
import { useImageStore } from "./image";

export type DividerOrientation = "vertical" | "horizontal";

const PANEL_MIN_WIDTH = 260;
const PANEL_MAX_WIDTH = 560;
const PANEL_DEFAULT_WIDTH = 320;

/**
 * A side panel width the page can show: whole pixels within the panel's
 * limits. The settings file may hold any unsigned number (written by hand,
 * say), and the panel must never squeeze the image view away.
 */
export function panelWidth(width: unknown): number {
  if (typeof width !== "number" || Number.isNaN(width)) return PANEL_DEFAULT_WIDTH;
  return Math.min(PANEL_MAX_WIDTH, Math.max(PANEL_MIN_WIDTH, Math.round(width)));
}

export const useUiStore = defineStore("ui", () => {
  const sidePanelCollapsed = ref(false);
  // Brought into the limits however it is set, the stored layout at start-up
  // included; the stored record itself keeps what it holds.
  let width = PANEL_DEFAULT_WIDTH;
  const sidePanelWidth = customRef<number>((track, trigger) => ({
    get() {
      track();
      return width;
    },
    set(value) {
      const next = panelWidth(value);
      if (next === width) return;
      width = next;
      trigger();
    },
  }));
  const sidePanelResizing = ref(false);
  const compareMode = ref(false);
  const dividerPosition = ref(0.5);
  const dividerOrientation = ref<DividerOrientation>("vertical");
  const settingsOpen = ref(false);
  const aboutOpen = ref(false);
  const saveOpen = ref(false);
  const previewOpen = ref(false);
  const previewIndex = ref(0);
  const fileDragging = ref(false);

  // A new result, whoever sets it, is compared with its source from the
  // middle; without one there is nothing to compare.
  const image = useImageStore();
  watch(
    () => image.result,
    (result) => {
      if (result) dividerPosition.value = 0.5;
      compareMode.value = result !== null;
    },
    { flush: "sync" },
  );

  function toggleSidePanel(): void {
    sidePanelCollapsed.value = !sidePanelCollapsed.value;
  }
  function toggleCompare(): void {
    compareMode.value = !compareMode.value;
    if (compareMode.value) dividerPosition.value = 0.5;
  }
  function toggleOrientation(): void {
    dividerOrientation.value = dividerOrientation.value === "vertical" ? "horizontal" : "vertical";
  }
  function resetDivider(): void {
    dividerPosition.value = 0.5;
  }

  return {
    sidePanelCollapsed,
    sidePanelWidth,
    sidePanelResizing,
    compareMode,
    dividerPosition,
    dividerOrientation,
    settingsOpen,
    aboutOpen,
    saveOpen,
    previewOpen,
    previewIndex,
    fileDragging,
    toggleSidePanel,
    toggleCompare,
    toggleOrientation,
    resetDivider,
  };
});
