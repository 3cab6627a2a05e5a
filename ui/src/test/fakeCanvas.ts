// A stand-in for the 2D canvas, which the test DOM lacks. Each canvas keeps
// what was painted on it since it was last cleared whole, in its own pixels:
// pictures with the part of them drawn and where, and strokes and fills with
// their colour, their paths carried through the transform in force as a real
// canvas does; each with the way it was composited onto what was there. Sizing a canvas clears it and resets its state, as in a browser.

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the page draws pictures from. */
export type Drawable = HTMLImageElement | HTMLCanvasElement;

export type Painted =
  | { kind: "image"; image: Drawable; part: Box; at: Box; smooth: boolean; alpha: number; op: string }
  | { kind: "stroke" | "fill"; style: string; alpha: number; op: string; path: [number, number][][] };

type Matrix = [number, number, number, number, number, number];
const IDENTITY: Matrix = [1, 0, 0, 1, 0, 0];
const times = ([a, b, c, d, e, f]: Matrix, [a2, b2, c2, d2, e2, f2]: Matrix): Matrix => [
  a * a2 + c * b2,
  b * a2 + d * b2,
  a * c2 + c * d2,
  b * c2 + d * d2,
  a * e2 + c * f2 + e,
  b * e2 + d * f2 + f,
];
const apply = ([a, b, c, d, e, f]: Matrix, x: number, y: number): [number, number] => [a * x + c * y + e, b * x + d * y + f];

const round = (v: number) => Math.round(v * 1000) / 1000;

export const sizeOf = (image: Drawable): [number, number] =>
  image instanceof HTMLImageElement ? [image.naturalWidth, image.naturalHeight] : [image.width, image.height];

class FakeContext {
  painted: Painted[] = [];
  private matrix: Matrix = IDENTITY;
  private saved: { matrix: Matrix; props: Record<string, unknown> }[] = [];
  private path: [number, number][][] = [];
  private props: Record<string, unknown> = {};
  private size = "";

  constructor(readonly canvas: HTMLCanvasElement) {
    this.sync();
    // Konva sets and reads the drawing state as plain properties.
    return new Proxy(this, {
      get: (t, k) => (k in t ? t[k as keyof FakeContext] : t.props[k as string]),
      set: (t, k, v) => {
        if (k in t) return Reflect.set(t, k, v);
        t.sync();
        t.props[k as string] = v;
        return true;
      },
    });
  }

  /** A canvas given a size starts over. */
  sync(): void {
    const size = `${this.canvas.width}x${this.canvas.height}`;
    if (size === this.size) return;
    this.size = size;
    this.painted = [];
    this.matrix = IDENTITY;
    this.saved = [];
    this.path = [];
    this.props = { globalAlpha: 1, globalCompositeOperation: "source-over", imageSmoothingEnabled: true, fillStyle: "#000", strokeStyle: "#000" };
  }

  private point(x: number, y: number): [number, number] {
    const [px, py] = apply(this.matrix, x, y);
    return [round(px), round(py)];
  }

  save(): void {
    this.sync();
    this.saved.push({ matrix: this.matrix, props: { ...this.props } });
  }
  restore(): void {
    this.sync();
    const s = this.saved.pop();
    if (s) ({ matrix: this.matrix, props: this.props } = s);
  }
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.sync();
    this.matrix = [a, b, c, d, e, f];
  }
  resetTransform(): void {
    this.setTransform(...IDENTITY);
  }
  getTransform() {
    const [a, b, c, d, e, f] = this.matrix;
    return { a, b, c, d, e, f };
  }
  transform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.sync();
    this.matrix = times(this.matrix, [a, b, c, d, e, f]);
  }
  translate(x: number, y: number): void {
    this.transform(1, 0, 0, 1, x, y);
  }
  scale(x: number, y: number): void {
    this.transform(x, 0, 0, y, 0, 0);
  }
  rotate(angle: number): void {
    this.transform(Math.cos(angle), Math.sin(angle), -Math.sin(angle), Math.cos(angle), 0, 0);
  }

  beginPath(): void {
    this.sync();
    this.path = [];
  }
  moveTo(x: number, y: number): void {
    this.path.push([this.point(x, y)]);
  }
  lineTo(x: number, y: number): void {
    if (!this.path.length) this.path.push([]);
    this.path[this.path.length - 1].push(this.point(x, y));
  }
  closePath(): void {
    const last = this.path[this.path.length - 1];
    if (last?.length) last.push(last[0]);
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.moveTo(x, y);
    this.lineTo(x + w, y);
    this.lineTo(x + w, y + h);
    this.lineTo(x, y + h);
    this.closePath();
  }
  // Curves count by their end points: what is checked is where a path runs, not its bends.
  arcTo(_x1: number, _y1: number, x2: number, y2: number): void {
    this.lineTo(x2, y2);
  }
  quadraticCurveTo(_cx: number, _cy: number, x: number, y: number): void {
    this.lineTo(x, y);
  }
  bezierCurveTo(_a: number, _b: number, _c: number, _d: number, x: number, y: number): void {
    this.lineTo(x, y);
  }
  arc(x: number, y: number): void {
    this.lineTo(x, y);
  }
  ellipse(x: number, y: number): void {
    this.lineTo(x, y);
  }
  roundRect(x: number, y: number, w: number, h: number): void {
    this.rect(x, y, w, h);
  }

  stroke(): void {
    this.paintPath("stroke", String(this.props.strokeStyle));
  }
  fill(): void {
    this.paintPath("fill", String(this.props.fillStyle));
  }
  private paintPath(kind: "stroke" | "fill", style: string): void {
    this.sync();
    const op = String(this.props.globalCompositeOperation);
    this.painted.push({ kind, style, alpha: Number(this.props.globalAlpha), op, path: this.path.map((p) => [...p]) });
  }

  drawImage(image: Drawable, ...n: number[]): void {
    this.sync();
    const [w, h] = sizeOf(image);
    const [part, to] =
      n.length === 8
        ? [n.slice(0, 4), n.slice(4)]
        : [[0, 0, w, h], n.length === 4 ? n : [n[0], n[1], w, h]];
    const [x0, y0] = this.point(to[0], to[1]);
    const [x1, y1] = this.point(to[0] + to[2], to[1] + to[3]);
    this.painted.push({
      kind: "image",
      image,
      part: { x: part[0], y: part[1], width: part[2], height: part[3] },
      at: { x: x0, y: y0, width: round(x1 - x0), height: round(y1 - y0) },
      smooth: this.props.imageSmoothingEnabled !== false,
      alpha: Number(this.props.globalAlpha),
      op: String(this.props.globalCompositeOperation),
    });
  }

  clearRect(x: number, y: number, w: number, h: number): void {
    this.sync();
    const [x0, y0] = this.point(x, y);
    const [x1, y1] = this.point(x + w, y + h);
    if (x0 <= 0 && y0 <= 0 && x1 >= this.canvas.width && y1 >= this.canvas.height) this.painted = [];
  }

  getImageData(_x: number, _y: number, w: number, h: number) {
    return { width: w, height: h, data: new Uint8ClampedArray(Math.max(1, w * h) * 4) };
  }
  createImageData(w: number, h: number) {
    return this.getImageData(0, 0, w, h);
  }
  createLinearGradient() {
    return { addColorStop: () => undefined };
  }
  createRadialGradient() {
    return this.createLinearGradient();
  }
  createPattern() {
    return null;
  }
  measureText(text: string) {
    return { width: text.length };
  }
  isPointInPath(): boolean {
    return false;
  }
  getLineDash(): number[] {
    return [];
  }
  setLineDash(): void {}
  clip(): void {}
  fillRect(): void {}
  strokeRect(): void {}
  fillText(): void {}
  strokeText(): void {}
  putImageData(): void {}
}

const contexts = new WeakMap<HTMLCanvasElement, FakeContext>();

/** Gives every canvas of the test DOM a recording 2D context. */
export function installFakeCanvas(): void {
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string) {
    if (kind !== "2d") return null;
    let ctx = contexts.get(this);
    if (!ctx) contexts.set(this, (ctx = new FakeContext(this)));
    return ctx;
  } as typeof HTMLCanvasElement.prototype.getContext;
}

/** What shows on a canvas now, bottom to top. */
export function painted(canvas: HTMLCanvasElement): Painted[] {
  const ctx = contexts.get(canvas);
  if (!ctx) return [];
  ctx.sync();
  return ctx.painted;
}
