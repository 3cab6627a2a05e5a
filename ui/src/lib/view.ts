// Geometry of the image view in image coordinates: the compare divider, its
// drag, and the pixel grid. The surface draws at (pos + image point × scale).

export type Orientation = "vertical" | "horizontal";

export interface ViewState {
  scale: number;
  posX: number;
  posY: number;
  viewWidth: number;
  viewHeight: number;
  /** The shown picture's size: the result's, else the source's. */
  imageWidth: number;
  imageHeight: number;
}

export const GRID_FROM_SCALE = 6;
const STRIP = 12;

/** The part of the image the view shows, in image coordinates (may reach past the image). */
export function visibleArea(v: ViewState) {
  const left = (0 - v.posX) / v.scale;
  const top = (0 - v.posY) / v.scale;
  return { left, top, right: left + v.viewWidth / v.scale, bottom: top + v.viewHeight / v.scale };
}

export interface DividerGeometry {
  /** The divider's image coordinate across its axis, kept on the image. */
  z: number;
  line: number[];
  strip: { x: number; y: number; width: number; height: number };
  /** The source's side of the divider, up to it from the picture's top left. */
  source: { x: number; y: number; width: number; height: number };
  handle: { x: number; y: number };
}

export function placeDivider(v: ViewState, position: number, orientation: Orientation): DividerGeometry {
  const area = visibleArea(v);
  const { scale: s, imageWidth: iw, imageHeight: ih } = v;
  if (orientation === "vertical") {
    const z = Math.min(iw, Math.max(0, (position * v.viewWidth - v.posX) / s));
    return {
      z,
      line: [z, area.top, z, area.bottom],
      strip: { x: z - STRIP / 2, y: area.top, width: STRIP, height: area.bottom - area.top },
      source: { x: 0, y: 0, width: z, height: ih },
      handle: { x: z, y: (v.viewHeight / 2 - v.posY) / s },
    };
  }
  const z = Math.min(ih, Math.max(0, (position * v.viewHeight - v.posY) / s));
  return {
    z,
    line: [area.left, z, area.right, z],
    strip: { x: area.left, y: z - STRIP / 2, width: area.right - area.left, height: STRIP },
    source: { x: 0, y: 0, width: iw, height: z },
    handle: { x: (v.viewWidth / 2 - v.posX) / s, y: z },
  };
}

/**
 * A drag of the divider's strip: where the strip is pinned back to (it moves
 * along one axis only) and the divider's new fraction of the view.
 */
export function dragDivider(v: ViewState, orientation: Orientation, strip: { x: number; y: number }) {
  const area = visibleArea(v);
  if (orientation === "vertical") {
    const x = Math.min(area.right, Math.max(area.left, strip.x + STRIP / 2));
    const position = Math.min(1, Math.max(0, (x * v.scale + v.posX) / v.viewWidth));
    return { strip: { x: x - STRIP / 2, y: area.top }, position };
  }
  const y = Math.min(area.bottom, Math.max(area.top, strip.y + STRIP / 2));
  const position = Math.min(1, Math.max(0, (y * v.scale + v.posY) / v.viewHeight));
  return { strip: { x: area.left, y: y - STRIP / 2 }, position };
}

/** The pixel edges to draw, both ends included; none below the grid's zoom. */
export function gridRange(v: ViewState) {
  if (v.scale < GRID_FROM_SCALE) return null;
  const a = visibleArea(v);
  return {
    firstColumn: Math.max(0, Math.floor(a.left)),
    lastColumn: Math.min(v.imageWidth, Math.ceil(a.right)),
    firstRow: Math.max(0, Math.floor(a.top)),
    lastRow: Math.min(v.imageHeight, Math.ceil(a.bottom)),
  };
}
