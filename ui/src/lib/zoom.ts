// Zoom and pan of the image view, shared by the view and its controls.
import { computed, reactive } from "vue";

export const MIN_ZOOM = 0.02;
export const MAX_ZOOM = 100;

/** What the zoom is applied to: the view's drawing surface. */
export interface ZoomSurface {
  scale(s: { x: number; y: number }): unknown;
  position(): { x: number; y: number };
  position(p: { x: number; y: number }): unknown;
  size(s: { width: number; height: number }): unknown;
  batchDraw(): unknown;
}

export class ZoomModel {
  /** Observable: screen pixels per image pixel, and the image's top-left corner in the view. */
  readonly state = reactive({ scale: 1, posX: 0, posY: 0 });
  readonly zoomPercent = computed(() => Math.round(this.state.scale * 100));
  viewWidth = 0;
  viewHeight = 0;
  imageWidth = 0;
  imageHeight = 0;
  private surface: ZoomSurface | null = null;

  get scale() {
    return this.state.scale;
  }
  get posX() {
    return this.state.posX;
  }
  get posY() {
    return this.state.posY;
  }

  registerStage(surface: ZoomSurface | null): void {
    this.surface = surface;
    if (surface) this.apply();
  }

  /** A new view size keeps zoom and position: the picture stays anchored at its top-left corner. */
  setContainer(width: number, height: number): void {
    this.viewWidth = width;
    this.viewHeight = height;
    this.surface?.size({ width, height });
  }

  setImage(width: number, height: number): void {
    this.imageWidth = width;
    this.imageHeight = height;
    this.fit();
  }

  /** Fills the view with the whole picture; small pictures are enlarged beyond the zoom limit. */
  fit(): void {
    if (!this.imageWidth || !this.imageHeight || !this.viewWidth || !this.viewHeight) return;
    this.state.scale = Math.min(this.viewWidth / this.imageWidth, this.viewHeight / this.imageHeight);
    this.centre();
  }

  /** At 1:1 the picture sits on whole screen pixels: centred on a half pixel, every pixel would be smoothed across two. */
  actual(): void {
    this.state.scale = 1;
    this.state.posX = Math.round((this.viewWidth - this.imageWidth) / 2);
    this.state.posY = Math.round((this.viewHeight - this.imageHeight) / 2);
    this.apply();
  }

  /** Zooms by a factor about a view point, which keeps the image point under it in place. */
  zoomAt(factor: number, x: number, y: number): void {
    const old = this.state.scale;
    const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, old * factor));
    if (next === old) return;
    this.state.posX = x - ((x - this.state.posX) / old) * next;
    this.state.posY = y - ((y - this.state.posY) / old) * next;
    this.state.scale = next;
    this.apply();
  }

  zoomIn(): void {
    this.zoomAt(1.25, this.viewWidth / 2, this.viewHeight / 2);
  }

  zoomOut(): void {
    this.zoomAt(0.8, this.viewWidth / 2, this.viewHeight / 2);
  }

  /** Takes over the position the surface was dragged to. */
  syncFromStage(): void {
    if (!this.surface) return;
    const p = this.surface.position();
    this.state.posX = p.x;
    this.state.posY = p.y;
  }

  private centre(): void {
    this.state.posX = (this.viewWidth - this.imageWidth * this.state.scale) / 2;
    this.state.posY = (this.viewHeight - this.imageHeight * this.state.scale) / 2;
    this.apply();
  }

  private apply(): void {
    const s = this.surface;
    if (!s) return;
    s.scale({ x: this.state.scale, y: this.state.scale });
    s.position({ x: this.state.posX, y: this.state.posY });
    s.batchDraw();
  }
}

/** The page's one zoom, shared by the image view and the zoom controls. */
export const zoomModel = new ZoomModel();
