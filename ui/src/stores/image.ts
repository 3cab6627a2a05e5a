import { defineStore } from "pinia";
import { computed, ref } from "vue";
import { imageEntry, imageProbe, type ImageEntry, type ImageInfo } from "../api";

export const useImageStore = defineStore("image", () => {
  const source = ref<ImageEntry | null>(null);
  const result = ref<ImageEntry | null>(null);
  const hasSource = computed(() => source.value !== null);
  const hasResult = computed(() => result.value !== null);

  /** Probes the file first, so a file that is no image leaves both pictures as they were. */
  async function loadPath(path: string): Promise<void> {
    const info = await imageProbe(path);
    source.value = imageEntry(info);
    result.value = null;
  }

  function setResult(info: ImageInfo): void {
    result.value = imageEntry(info);
  }

  return { source, result, hasSource, hasResult, loadPath, setResult };
});
