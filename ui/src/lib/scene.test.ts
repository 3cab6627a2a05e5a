import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installFakeCanvas, painted, sizeOf, type Box, type Painted } from "../test/fakeCanvas";
import { BRAND } from "./look";
import { ViewScene, type SceneState } from "./scene";
import { ZoomModel } from "./zoom";

beforeAll(installFakeCanvas);
let scenes: ViewScene[] = [];
afterEach(() => {
  scenes.forEach((s) => s.destroy());
  scenes = [];
  // Konva queues its frames and asks for a new one only when its queue was empty.
  vi.runAllTimers();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const GRID = "rgba(1,2,3,0.5)";

/** A decoded picture of that size. */
function picture(width: number, height: number): HTMLImageElement {
  const img = new Image();
  Object.defineProperties(img, { naturalWidth: { value: width }, naturalHeight: { value: height } });
  return img;
}

/**
 * A 400 × 300 view showing a 200 × 150 source and its 1600 × 1200 result,
 * fitted (a quarter of the result's size), once the result's halved copies
 * (800 and 400 across) are made.
 */
function view(over: Partial<SceneState> = {}, pictures = { source: picture(200, 150), result: picture(1600, 1200) as HTMLImageElement | null }) {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "setTimeout", "clearTimeout"] });
  const zoom = new ZoomModel();
  const state: SceneState = {
    comparing: true,
    dividerPosition: 0.5,
    dividerOrientation: "vertical",
    source: { width: 200, height: 150 },
    result: pictures.result && { width: 1600, height: 1200 },
    gridColour: GRID,
    ...over,
  };
  const scene = new ViewScene(zoom, () => state, () => undefined);
  scenes.push(scene);
  const el = document.createElement("div");
  Object.defineProperties(el, { clientWidth: { value: 400 }, clientHeight: { value: 300 } });
  document.body.append(el);
  scene.mount(el);
  scene.setSource(pictures.source);
  scene.setResult(pictures.result);
  const shown = pictures.result ? state.result! : state.source!;
  zoom.setImage(shown.width, shown.height);
  scene.layOut();
  vi.runAllTimers();
  const [below, above] = [...el.querySelectorAll("canvas")];
  /**
   * The pictures, and the divider and grid over them, as on the screen now;
   * `stack` is how the pictures' canvas was made up: the pictures by the
   * width drawn from, the parts cut out, each with how it was composited.
   */
  const screen = () => {
    vi.runAllTimers();
    const stack = painted(below).map((p) => (p.kind === "image" ? { from: sizeOf(p.image)[0], op: p.op } : { cut: boxOf(p.path), op: p.op }));
    return { pictures: painted(below).filter((p) => p.kind === "image"), stack, overlay: painted(above) };
  };
  /** After a zoom: what the view's wiring does on every change of the zoom. */
  const zoomed = (change: () => void) => {
    change();
    scene.followZoom();
    return screen();
  };
  return { scene, zoom, el, screen, zoomed };
}

const box = (x: number, y: number, width: number, height: number): Box => ({ x, y, width, height });
/** The box a rectangular path encloses. */
function boxOf(path: [number, number][][]): Box {
  const xs = path.flat().map(([x]) => x);
  const ys = path.flat().map(([, y]) => y);
  return box(Math.min(...xs), Math.min(...ys), Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
}
/** A picture drawn: the width of what it is drawn from (the picture itself or one of its halved copies), the part of that, and where. */
const drawn = (p: Painted) => (p.kind === "image" ? { from: sizeOf(p.image)[0], part: p.part, at: p.at } : p);
/** The paths stroked in a colour. */
const strokes = (overlay: Painted[], style: string) => overlay.flatMap((p) => (p.kind === "stroke" && p.style === style ? [p.path] : []));
/** The divider's line: a single stroke from one end to the other. */
const dividerLines = (overlay: Painted[]) => strokes(overlay, BRAND).flatMap((path) => (path.length === 1 && path[0].length === 2 ? [path[0]] : []));

describe("the image view's scene", () => {
  it.each([
    // what, the state, a zoom change from the fit; the divider's line on the screen; the result drawn whole: copy width, where; the source's side cut out of it
    ["a divider in the middle at fit", {}, null, [[200, 0], [200, 300]], { from: 400, at: box(0, 0, 400, 300) }, box(0, 0, 200, 300)],
    ["a divider at a quarter", { dividerPosition: 0.25 }, null, [[100, 0], [100, 300]], { from: 400, at: box(0, 0, 400, 300) }, box(0, 0, 100, 300)],
    ["a divider across, in the middle", { dividerOrientation: "horizontal" }, null, [[0, 150], [400, 150]], { from: 400, at: box(0, 0, 400, 300) }, box(0, 0, 400, 150)],
    ["at 50 %", {}, (z: ZoomModel) => z.zoomAt(2, 0, 0), [[200, 0], [200, 300]], { from: 800, at: box(0, 0, 800, 600) }, box(0, 0, 200, 600)],
    ["at 100 %", {}, (z: ZoomModel) => z.actual(), [[200, 0], [200, 300]], { from: 1600, at: box(-600, -450, 1600, 1200) }, box(-600, -450, 800, 1200)],
  ] as const)("%s: the line where the state says, the result beside it from the copy for the zoom", (_n, over, change, line, result, cut) => {
    const v = view(over as Partial<SceneState>);
    const { pictures, stack, overlay } = change ? v.zoomed(() => change(v.zoom)) : v.screen();
    expect(dividerLines(overlay)).toEqual([line]);
    // The result whole, as it is drawn alone, then the source's side cut out
    // of it up to the line, and the source whole in beneath, stretched to the
    // result's size.
    const sourceAt = box(v.zoom.posX, v.zoom.posY, 1600 * v.zoom.scale, 1200 * v.zoom.scale);
    const wholeCopy = box(0, 0, result.from, (result.from * 3) / 4);
    expect(pictures.map(drawn)).toEqual([{ ...result, part: wholeCopy }, { from: 200, part: box(0, 0, 200, 150), at: sourceAt }]);
    expect(stack).toEqual([
      { from: result.from, op: "source-over" },
      { cut, op: "destination-out" },
      { from: 200, op: "destination-over" },
    ]);
  });

  it.each([
    ["a result, not compared, from its smallest copy", true, { from: 400, part: box(0, 0, 400, 300), at: box(0, 0, 400, 300) }],
    ["a source alone", false, { from: 200, part: box(0, 0, 200, 150), at: box(0, 0, 400, 300) }],
  ] as const)("%s: the picture whole, no divider", (_n, withResult, expected) => {
    const v = view({ comparing: false }, { source: picture(200, 150), result: withResult ? picture(1600, 1200) : null });
    const { pictures, stack, overlay } = v.screen();
    expect(pictures.map(drawn)).toEqual([expected]);
    expect(stack).toEqual([{ from: expected.from, op: "source-over" }]);
    expect(dividerLines(overlay)).toEqual([]);
  });

  it.each([
    // zoom, the grid shown, the pictures smoothed
    [0.25, false, true],
    [1.9, false, true],
    [2, false, false],
    [5.9, false, false],
    [6, true, false],
    [40, true, false],
  ])("at a zoom of %d: the grid %s, the pictures smoothed %s", (scale, grid, smooth) => {
    const v = view();
    const { pictures, overlay } = v.zoomed(() => v.zoom.zoomAt(scale / v.zoom.scale, 200, 150));
    expect(v.zoom.scale).toBeCloseTo(scale);
    expect(pictures.map((p) => p.kind === "image" && p.smooth)).toEqual([smooth, smooth]);
    // One path of the visible pixel edges, lines one picture pixel apart.
    const paths = strokes(overlay, GRID);
    expect(paths.length).toBe(grid ? 1 : 0);
    if (!grid) return;
    const columns = paths[0].filter(([[x0], [x1]]) => x0 === x1).map(([[x]]) => x);
    expect(columns.length).toBeGreaterThan(400 / scale);
    const gaps = columns.slice(1).map((x, i) => x - columns[i]);
    expect(gaps.filter((g) => Math.abs(g - scale) > 0.01)).toEqual([]);
  });

  it("follows the wheel about the pointer, and a new view size with the divider in the same place", () => {
    const v = view();
    const wheel = new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true });
    // The test DOM's wheel events leave out where the pointer is.
    Object.defineProperties(wheel, { clientX: { value: 100 }, clientY: { value: 75 } });
    v.el.querySelector("canvas")!.parentElement!.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect([v.zoom.scale, v.zoom.posX, v.zoom.posY]).toEqual([0.25 * 1.12, 100 - 100 * 1.12, 75 - 75 * 1.12].map((n) => expect.closeTo(n)));
    v.scene.resize(800, 300);
    const { overlay } = v.screen();
    expect(dividerLines(overlay)).toEqual([[[400, 0], [400, 300]]]);
  });
});
