// The sample comparison's view: divider, zoom, pan and the pointer gestures
// that change them, kept free of the DOM so every rule can be tested alone.
//
// The pan is in percent of the area's size and the zoom scales the moving
// layer around its top left corner, so a pan between −(zoom − 1) × 100 and 0
// keeps the scaled pictures covering the whole area.
import type { DividerOrientation } from "../stores";

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 5;
export const ZOOM_BUTTON_STEP = 0.5;
export const ZOOM_WHEEL_STEP = 0.3;
export const ZOOM_DOUBLE_CLICK = 2.5;
/** Pixels the pointer must travel from the press before a zoomed view starts to pan. */
export const PAN_THRESHOLD = 4;
export const KEY_STEP = 0.02;

/** A pointer over the area: pixels from the area's top left corner, and the area's size. */
export interface AreaPoint {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type Gesture =
  | { kind: "none" }
  /** The divider follows the pointer (a press at zoom 1, or on the handle). */
  | { kind: "divider" }
  /** Pressed on a zoomed view: a click until the pointer strays, a pan after. */
  | { kind: "press"; x: number; y: number }
  | { kind: "pan"; x: number; y: number };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
// Repeated 0.3 steps drift (1.9000000000000001); a zoom that should be back at
// 1 must compare equal to 1, or the view would still pan and the buttons stay on.
const tidy = (z: number) => Math.round(z * 1e6) / 1e6;
const fraction = (offset: number, size: number) => (size > 0 ? offset / size : 0);

export class SampleCompare {
  divider = 0.5;
  orientation: DividerOrientation = "vertical";
  zoom = ZOOM_MIN;
  panX = 0;
  panY = 0;
  gesture: Gesture = { kind: "none" };
  // A double click on the handle reaches the area like any other, so the
  // area must know where the presses that made it landed.
  private handlePressed = false;

  /** Every opening starts centred and unzoomed; the orientation is the user's lasting choice. */
  open(): void {
    this.divider = 0.5;
    this.gesture = { kind: "none" };
    this.handlePressed = false;
    this.setZoom(ZOOM_MIN);
  }

  setZoom(z: number): void {
    this.zoom = tidy(clamp(z, ZOOM_MIN, ZOOM_MAX));
    this.panX = (1 - this.zoom) * 50;
    this.panY = (1 - this.zoom) * 50;
  }

  clampPan(): void {
    // (1 − zoom), not −(zoom − 1): at zoom 1 the bound must be +0, since a pan
    // clamped to −0 is told apart from 0 by every equality check.
    const least = (1 - this.zoom) * 100;
    this.panX = clamp(this.panX, least, 0);
    this.panY = clamp(this.panY, least, 0);
  }

  /** The divider position under a pointer at fractions (fx, fy) of the area. */
  pointerToDivider(fx: number, fy: number): number {
    const [f, pan] = this.orientation === "vertical" ? [fx, this.panX] : [fy, this.panY];
    return clamp((f - pan / 100) / this.zoom, 0, 1);
  }

  private dividerTo(p: AreaPoint): void {
    this.divider = this.pointerToDivider(fraction(p.x, p.width), fraction(p.y, p.height));
  }

  press(p: AreaPoint): void {
    this.handlePressed = false;
    if (this.zoom > ZOOM_MIN) {
      this.gesture = { kind: "press", x: p.x, y: p.y };
      return;
    }
    this.gesture = { kind: "divider" };
    this.dividerTo(p);
  }

  /** The handle is on top of the area but always drags the divider, even when zoomed. */
  pressHandle(p: AreaPoint): void {
    this.handlePressed = true;
    this.gesture = { kind: "divider" };
    this.dividerTo(p);
  }

  move(p: AreaPoint): void {
    const g = this.gesture;
    if (g.kind === "divider") {
      this.dividerTo(p);
      return;
    }
    if (g.kind === "press" && Math.hypot(p.x - g.x, p.y - g.y) <= PAN_THRESHOLD) return;
    if (g.kind === "press" || g.kind === "pan") {
      // The first pan step counts from the press point, so the picture stays
      // under the pointer instead of lagging by the threshold.
      // The area is square: its width scales both axes.
      this.panX += fraction((p.x - g.x) * 100, p.width);
      this.panY += fraction((p.y - g.y) * 100, p.width);
      this.clampPan();
      this.gesture = { kind: "pan", x: p.x, y: p.y };
    }
  }

  release(p: AreaPoint): void {
    if (this.gesture.kind === "press") this.dividerTo(p);
    this.gesture = { kind: "none" };
  }

  /** The pointer was lost (capture taken away, touch cancelled): nothing more happens. */
  cancel(): void {
    this.gesture = { kind: "none" };
  }

  /**
   * Zooms about the pointer, so the spot of the pictures under it stays there
   * (as far as the clamped pan allows); a negative deltaY is the wheel turned
   * away from the user.
   */
  wheel(p: AreaPoint, deltaY: number): void {
    const old = this.zoom;
    const next = tidy(clamp(old + (deltaY < 0 ? ZOOM_WHEEL_STEP : -ZOOM_WHEEL_STEP), ZOOM_MIN, ZOOM_MAX));
    if (next === old) return;
    this.zoom = next;
    // The pan moves by where the pointer is on the unscaled pictures, not in
    // the area: the two agree only at zoom 1, and moving by the area's one
    // lets the pictures slide away under the pointer.
    const spot = (f: number, pan: number) => (f - pan / 100) / old;
    this.panX += 100 * spot(fraction(p.x, p.width), this.panX) * (old - next);
    this.panY += 100 * spot(fraction(p.y, p.height), this.panY) * (old - next);
    this.clampPan();
  }

  /** Only on the pictures: a double click on the handle is two presses of the divider. */
  doubleClick(): void {
    if (this.handlePressed) return;
    this.setZoom(this.zoom === ZOOM_MIN ? ZOOM_DOUBLE_CLICK : ZOOM_MIN);
  }

  /** Moves the divider for an arrow key; false for any other key, which the page keeps. */
  key(name: string): boolean {
    let step: number;
    if (name === "ArrowLeft" || name === "ArrowUp") step = -KEY_STEP;
    else if (name === "ArrowRight" || name === "ArrowDown") step = KEY_STEP;
    else return false;
    this.divider = clamp(this.divider + step, 0, 1);
    return true;
  }

  zoomIn(): void {
    this.setZoom(this.zoom + ZOOM_BUTTON_STEP);
  }

  zoomOut(): void {
    this.setZoom(this.zoom - ZOOM_BUTTON_STEP);
  }

  resetZoom(): void {
    this.setZoom(ZOOM_MIN);
  }

  toggleOrientation(): void {
    this.orientation = this.orientation === "vertical" ? "horizontal" : "vertical";
    this.divider = 0.5;
  }

  resetDivider(): void {
    this.divider = 0.5;
  }

  get zoomPercent(): number {
    return Math.round(this.zoom * 100);
  }

  get panning(): boolean {
    return this.gesture.kind === "pan";
  }
}
