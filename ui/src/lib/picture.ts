import { freshUrl } from "../host/asset";

/** Loads a picture the page may draw on its canvas, as the file is now. */
export function loadPicture(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image load failed"));
    img.src = freshUrl(url);
  });
}
