// Halved copies of a big picture. Drawing a picture far below its own size
// reads every one of its pixels each frame; a copy near the drawn size keeps
// zooming and panning smooth at any picture size.

export type Drawable = HTMLImageElement | HTMLCanvasElement;

/** Copies stop once the longer side is this small. */
const SMALLEST = 512;

/** The copy to draw: the smallest one still holding at least one pixel per screen pixel. */
export function pickLevel(density: number, levels: number): number {
  if (!(density > 1) || levels <= 1) return 0;
  return Math.min(levels - 1, Math.floor(Math.log2(density)));
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * How a picture is drawn: into a box `width` image units across, at `scale`
 * screen pixels per unit.
 */
export interface Drawing {
  pictureWidth: number;
  width: number;
  scale: number;
}

/** The copy that draws it, of the `copies` made so far. */
export function chooseCopy(d: Drawing, copies: number): number {
  return pickLevel(d.pictureWidth / (d.width * d.scale), copies);
}

const sizeOf = (d: Drawable) =>
  d instanceof HTMLImageElement ? [d.naturalWidth, d.naturalHeight] : [d.width, d.height];

/**
 * Builds the halved copies one per task, so no frame waits for all of them;
 * `levels` grows as they are made. `cancel` stops the building.
 */
export function buildPyramid(picture: Drawable, onLevel: () => void) {
  const levels: Drawable[] = [picture];
  let stopped = false;
  const next = () => {
    if (stopped) return;
    const prev = levels[levels.length - 1];
    const [w, h] = sizeOf(prev);
    if (Math.max(w, h) <= SMALLEST) return;
    const c = document.createElement("canvas");
    c.width = Math.max(1, Math.floor(w / 2));
    c.height = Math.max(1, Math.floor(h / 2));
    const ctx = c.getContext("2d");
    if (!ctx) return;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(prev, 0, 0, c.width, c.height);
    levels.push(c);
    onLevel();
    setTimeout(next, 0);
  };
  setTimeout(next, 0);
  return {
    levels,
    cancel: () => (stopped = true),
  };
}
