// Page-wide actions shared by several controls.
import { IMAGE_FILTER, open } from "../host";
import { useImageStore } from "../stores";

/**
 * The open-image action of the panel's button, the empty view and Ctrl+O: the
 * native dialog for one picture, then the probe. A failing probe is left to
 * the caller (and so to the error overlay).
 */
export async function openImage(): Promise<void> {
  const picked = await open({ multiple: false, directory: false, filters: [IMAGE_FILTER] });
  if (typeof picked !== "string") return;
  await useImageStore().loadPath(picked);
}
