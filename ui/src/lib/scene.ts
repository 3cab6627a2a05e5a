// The image view's drawing: the source and the result on one zoomable Konva
// stage, split by a movable divider while comparing, with a pixel grid from
// 600 % on. What it shows is read through a function at each layout and
// frame, so that it knows nothing of where that state is kept.
import Konva from "konva/lib/Core";
import { Image as KImage } from "konva/lib/shapes/Image";
import { Line } from "konva/lib/shapes/Line";
import { Rect } from "konva/lib/shapes/Rect";
import { BRAND } from "./look";
import { buildPyramid, chooseCopy, type Box } from "./pyramid";
import { dragDivider, gridRange, placeDivider, type Orientation, type ViewState } from "./view";
import type { ZoomModel } from "./zoom";

export interface Size {
  width: number;
  height: number;
}

export interface SceneState {
  comparing: boolean;
  dividerPosition: number;
  dividerOrientation: Orientation;
  /** The pictures' sizes as probed: known before their pixels are. */
  source: Size | null;
  result: Size | null;
  gridColour: string;
}

// Each picture is drawn whole, from the halved copy that fits the zoom.
interface Shown {
  picture: HTMLImageElement | null;
  pyramid: ReturnType<typeof buildPyramid> | null;
}

const triangle = (points: number[]) => new Line({ points, closed: true, fill: "#fff" });

export class ViewScene {
  private stage: Konva.Stage | null = null;
  // Four layers, bottom to top as they show, held by two canvases: each canvas
  // costs a full clear and composite per frame, which a software renderer feels.
  private readonly pictures = new Konva.Layer({ listening: false });
  private readonly overlay = new Konva.Layer();
  private readonly dividerLayer = new Konva.Group({ visible: false });
  private readonly gridLayer = new Konva.Group({ listening: false, visible: false });
  private readonly sourcePic = new KImage({ image: undefined, visible: false });
  private readonly resultPic = new KImage({ image: undefined, visible: false });
  // While comparing, the result is drawn whole, the source's side is cut out
  // of it, and the source is drawn in beneath. A canvas drawn in memory
  // filters a scaled picture stepping along each run of pixels from the run's
  // first one: a result cropped or clipped at the divider comes out a step of
  // the filter's weights apart from the result alone, in whole columns.
  private readonly sourceSide = new Rect({ fill: "#000", globalCompositeOperation: "destination-out", visible: false });
  private readonly dividerLine = new Line({ points: [], stroke: BRAND, strokeWidth: 2, strokeScaleEnabled: false, listening: false });
  private readonly dividerStrip = new Rect({ fill: BRAND, opacity: 0, draggable: true });
  private readonly handle = new Konva.Group({ listening: false });
  private readonly handleBox = new Rect({ cornerRadius: 9, fill: BRAND, opacity: 0.92, stroke: "#ffffff", strokeWidth: 1.5 });
  private readonly arrows = {
    left: triangle([-7, 0, -2, -6, -2, 6]),
    right: triangle([7, 0, 2, -6, 2, 6]),
    up: triangle([0, -7, -6, -2, 6, -2]),
    down: triangle([0, 7, -6, 2, 6, 2]),
  };
  private readonly grid = new Konva.Shape({ strokeWidth: 1, strokeScaleEnabled: false, listening: false, perfectDrawEnabled: false });
  private readonly shown = new Map<KImage, Shown>([
    [this.sourcePic, { picture: null, pyramid: null }],
    [this.resultPic, { picture: null, pyramid: null }],
  ]);
  private pending = 0;

  /**
   * `read` gives what to show; `onDivider` takes the divider's new fraction
   * of the view when the user drags it.
   */
  constructor(
    private readonly zoom: ZoomModel,
    private readonly read: () => SceneState,
    private readonly onDivider: (position: number) => void,
  ) {
    const sourceLayer = new Konva.Group({ listening: false });
    const resultLayer = new Konva.Group({ listening: false });
    this.pictures.add(resultLayer, sourceLayer);
    this.overlay.add(this.dividerLayer, this.gridLayer);
    sourceLayer.add(this.sourcePic);
    resultLayer.add(this.resultPic, this.sourceSide);
    const a = this.arrows;
    this.handle.add(this.handleBox, a.left, a.right, a.up, a.down);
    this.dividerLayer.add(this.dividerLine, this.dividerStrip, this.handle);
    this.gridLayer.add(this.grid);
    // Grid lines are drawn as one path of just the visible pixel edges.
    this.grid.sceneFunc((ctx, shape) => {
      const r = gridRange(this.view());
      if (!r) return;
      ctx.beginPath();
      for (let c = r.firstColumn; c <= r.lastColumn; c++) {
        ctx.moveTo(c, r.firstRow);
        ctx.lineTo(c, r.lastRow);
      }
      for (let row = r.firstRow; row <= r.lastRow; row++) {
        ctx.moveTo(r.firstColumn, row);
        ctx.lineTo(r.lastColumn, row);
      }
      ctx.strokeShape(shape);
    });
  }

  /** Puts the stage into `el`, at its size, and takes the wheel, pans and divider drags. */
  mount(el: HTMLElement): void {
    const width = el.clientWidth;
    const height = el.clientHeight;
    const stage = new Konva.Stage({ container: el as HTMLDivElement, width, height, draggable: true });
    this.stage = stage;
    stage.add(this.pictures, this.overlay);
    this.zoom.registerStage(stage);
    this.zoom.setContainer(width, height);

    stage.on("wheel", (e) => {
      e.evt.preventDefault();
      const p = stage.getPointerPosition();
      if (p) this.zoom.zoomAt(e.evt.deltaY < 0 ? 1.12 : 0.89, p.x, p.y);
      this.scheduleRedraw();
    });
    stage.on("dragmove dragend", (e) => {
      if (e.target !== stage) return;
      this.zoom.syncFromStage();
      this.scheduleRedraw();
    });
    const strip = this.dividerStrip;
    const followTheStrip = () => {
      const r = dragDivider(this.view(), this.read().dividerOrientation, strip.position());
      strip.position(r.strip);
      this.onDivider(r.position);
    };
    // Where on the strip the pointer took hold of it.
    let grip: { x: number; y: number } | null = null;
    strip.on("mousedown touchstart", () => {
      const p = this.dividerLayer.getRelativePointerPosition();
      grip = p ? { x: p.x - strip.x(), y: p.y - strip.y() } : null;
    });
    strip.on("dragmove", followTheStrip);
    // A busy page can merge or miss the last moves of a quick drag: the
    // divider still ends where the pointer let go.
    strip.on("dragend", () => {
      const p = this.dividerLayer.getRelativePointerPosition();
      if (grip && p) strip.position({ x: p.x - grip.x, y: p.y - grip.y });
      grip = null;
      followTheStrip();
    });
    strip.on("mouseenter", () => (el.style.cursor = "grab"));
    strip.on("mouseleave", () => (el.style.cursor = "default"));
  }

  /** A picture whose pixels arrived, or null when there is none to show. */
  setSource(picture: HTMLImageElement | null): void {
    this.show(this.sourcePic, picture);
  }

  setResult(picture: HTMLImageElement | null): void {
    this.show(this.resultPic, picture);
  }

  /** Places and shows the pictures and the divider for what is shown now. */
  layOut(): void {
    const { comparing, source, result } = this.read();
    const sw = source?.width ?? 0;
    const sh = source?.height ?? 0;
    const rw = result?.width ?? sw;
    const rh = result?.height ?? sh;
    const { sourcePic, resultPic, dividerLayer } = this;
    sourcePic.globalCompositeOperation(comparing ? "destination-over" : "source-over");
    this.sourceSide.visible(comparing);
    if (comparing) {
      // The source stretched to the result's size, so both cover the same area.
      this.place(sourcePic, { x: 0, y: 0, width: rw, height: rh }, !!sourcePic.image());
      this.place(resultPic, { x: 0, y: 0, width: rw, height: rh }, true);
      dividerLayer.visible(true);
    } else if (result) {
      sourcePic.visible(false);
      this.place(resultPic, { x: 0, y: 0, width: rw, height: rh }, true);
      dividerLayer.visible(false);
    } else {
      this.place(sourcePic, { x: 0, y: 0, width: sw, height: sh }, !!sourcePic.image());
      resultPic.visible(false);
      dividerLayer.visible(false);
    }
    this.pictures.batchDraw();
    this.overlay.batchDraw();
    this.placeTheDivider();
  }

  /** After a zoom or pan: the divider keeps its place in the view at once, the rest follows on the next frame. */
  followZoom(): void {
    this.placeTheDivider();
    this.scheduleRedraw();
  }

  resize(width: number, height: number): void {
    this.zoom.setContainer(width, height);
    this.followZoom();
  }

  // Wheel, pan, keys and zoom changes all come through here: one redraw a frame.
  scheduleRedraw(): void {
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => {
      this.pending = 0;
      // Upscaled pixels are what the user comes to look at: crisp from 200 % on.
      const smooth = this.zoom.scale < 2;
      if (this.pictures.imageSmoothingEnabled() !== smooth) this.pictures.imageSmoothingEnabled(smooth).batchDraw();
      if (this.fitCopy(this.sourcePic)) this.pictures.batchDraw();
      if (this.fitCopy(this.resultPic)) this.pictures.batchDraw();
      this.drawGrid();
      this.placeTheDivider();
    });
  }

  destroy(): void {
    if (this.pending) cancelAnimationFrame(this.pending);
    this.pending = 0;
    this.zoom.registerStage(null);
    this.setPicture(this.sourcePic, null);
    this.setPicture(this.resultPic, null);
    this.stage?.destroy();
    this.stage = null;
  }

  private setPicture(pic: KImage, picture: HTMLImageElement | null): void {
    const st = this.shown.get(pic)!;
    st.pyramid?.cancel();
    st.picture = picture;
    st.pyramid = picture ? buildPyramid(picture, () => this.scheduleRedraw()) : null;
    pic.image(picture ?? undefined);
  }

  private show(pic: KImage, picture: HTMLImageElement | null): void {
    this.setPicture(pic, picture);
    if (picture) return;
    pic.visible(false);
    this.pictures.batchDraw();
  }

  /** Picks the copy for the current zoom; true when what is drawn changed. */
  private fitCopy(pic: KImage): boolean {
    const st = this.shown.get(pic)!;
    if (!st.picture || !st.pyramid || !pic.width()) return false;
    const levels = st.pyramid.levels;
    const drawing = { pictureWidth: st.picture.naturalWidth, width: pic.width(), scale: this.zoom.scale };
    const copy = levels[chooseCopy(drawing, levels.length)];
    if (pic.image() === copy) return false;
    pic.image(copy);
    return true;
  }

  private place(pic: KImage, box: Box, visible: boolean): void {
    pic.position({ x: box.x, y: box.y });
    pic.size({ width: box.width, height: box.height });
    this.fitCopy(pic);
    pic.visible(visible);
  }

  private view(): ViewState {
    const { source, result } = this.read();
    const shown = result ?? source;
    const z = this.zoom;
    return {
      scale: z.scale,
      posX: z.posX,
      posY: z.posY,
      viewWidth: z.viewWidth,
      viewHeight: z.viewHeight,
      imageWidth: shown?.width ?? 0,
      imageHeight: shown?.height ?? 0,
    };
  }

  private drawGrid(): void {
    const on = gridRange(this.view()) !== null;
    this.grid.stroke(this.read().gridColour);
    this.gridLayer.visible(on);
    this.overlay.batchDraw();
  }

  private placeTheDivider(): void {
    const { comparing, dividerPosition, dividerOrientation } = this.read();
    if (!comparing) return;
    const v = this.view();
    const g = placeDivider(v, dividerPosition, dividerOrientation);
    const vertical = dividerOrientation === "vertical";
    this.dividerLine.points(g.line);
    if (!this.dividerStrip.isDragging()) {
      this.dividerStrip.position({ x: g.strip.x, y: g.strip.y });
      this.dividerStrip.size({ width: g.strip.width, height: g.strip.height });
    }
    this.sourceSide.setAttrs(g.source);
    this.handle.position(g.handle);
    this.handle.scale({ x: 1 / v.scale, y: 1 / v.scale });
    const [w, h] = vertical ? [28, 44] : [44, 28];
    this.handleBox.size({ width: w, height: h });
    this.handleBox.position({ x: -w / 2, y: -h / 2 });
    this.arrows.left.visible(vertical);
    this.arrows.right.visible(vertical);
    this.arrows.up.visible(!vertical);
    this.arrows.down.visible(!vertical);
    this.pictures.batchDraw();
    this.overlay.batchDraw();
  }
}
