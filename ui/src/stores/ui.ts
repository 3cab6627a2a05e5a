import { defineStore } from "pinia";
import { ref } from "vue";

export type DividerOrientation = "vertical" | "horizontal";

export const useUiStore = defineStore("ui", () => {
  const sidePanelCollapsed = ref(false);
  const sidePanelWidth = ref(320);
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
