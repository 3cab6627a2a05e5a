import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { imageEntry, imageProbe, type ImageEntry, type ImageInfo } from "../api";

/** A result, and the scale factor of the run that made it. */
export interface ResultEntry extends ImageEntry {
  scale?: number;
}

export const useImageStore = defineStore("image", () => {
  const source = ref<ImageEntry | null>(null);
  const result = ref<ResultEntry | null>(null);
  const hasSource = computed(() => source.value !== null);
  const hasResult = computed(() => result.value !== null);

  /** Probes the file first, so a file that is no image leaves both pictures as they were. */
  async function loadPath(path: string): Promise<void> {
    const info = await imageProbe(path);
    source.value = imageEntry(info);
    result.value = null;
  }

  /** The scale is kept with the picture: the panel's scale may have moved on since the run. */
  function setResult(info: ImageInfo, scale?: number): void {
    result.value = { ...imageEntry(info), scale };
  }

  return { source, result, hasSource, hasResult, loadPath, setResult };
});
