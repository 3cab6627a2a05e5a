export * from "./commands";
export * from "./types";
export { frontendConfigDefaults, PRODUCT_NAME } from "./defaults";
export { assetUrl } from "../host/asset";

import { assetUrl } from "../host/asset";
import type { ImageInfo } from "./types";

/** An image as the stores hold it: the back end's facts and the URL the page loads it from. */
export interface ImageEntry {
  meta: ImageInfo;
  url: string;
}

export function imageEntry(meta: ImageInfo): ImageEntry {
  return { meta, url: assetUrl(meta.path) };
}
