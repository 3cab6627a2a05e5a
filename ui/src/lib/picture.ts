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

/** What an overtaken load settles to. */
export const STALE = Symbol("stale");

/**
 * The loads of one picture, of which only the newest counts. A load that a
 * newer one (or the picture's removal) has overtaken settles to `STALE`,
 * whether it succeeded or failed: neither its picture nor its failure
 * belongs to what is shown now.
 */
export class NewestLoad {
  private ticket = 0;

  /** Overtakes every load begun before; the returned function settles this one. */
  begin(): <T>(load: Promise<T>) => Promise<T | typeof STALE> {
    const ticket = ++this.ticket;
    return async (load) => {
      try {
        const value = await load;
        return ticket === this.ticket ? value : STALE;
      } catch (e) {
        if (ticket !== this.ticket) return STALE;
        throw e;
      }
    };
  }
}
