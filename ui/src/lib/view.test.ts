import { describe, expect, it } from "vitest";
import { dragDivider, gridRange, placeDivider, type ViewState } from "./view";

const view = (over: Partial<ViewState> = {}): ViewState => ({
  scale: 2,
  posX: 0,
  posY: 0,
  viewWidth: 800,
  viewHeight: 600,
  imageWidth: 400,
  imageHeight: 400,
  ...over,
});

describe("the compare divider", () => {
  it("splits the picture where its fraction of the view falls, over the visible height", () => {
    const g = placeDivider(view({ posY: -100 }), 0.25, "vertical");
    expect(g.z).toBe(100);
    expect(g.line).toEqual([100, 50, 100, 350]);
    expect(g.strip).toEqual({ x: 94, y: 50, width: 12, height: 300 });
    expect(g.source).toEqual({ x: 0, y: 0, width: 100, height: 400 });
    expect(g.handle).toEqual({ x: 100, y: 200 });
  });

  it("a horizontal divider does the same down the view", () => {
    const g = placeDivider(view({ posX: 100 }), 0.3, "horizontal");
    expect(g.z).toBe(90);
    expect(g.line).toEqual([-50, 90, 350, 90]);
    expect(g.strip).toEqual({ x: -50, y: 84, width: 400, height: 12 });
    expect(g.source).toEqual({ x: 0, y: 0, width: 400, height: 90 });
    expect(g.handle).toEqual({ x: 150, y: 90 });
  });

  it.each([
    [0.9, 400], // past the right edge: drawn at the edge, only the source shows
    [0, 0],
  ])("at %d of the view it is drawn at %d, on the picture", (position, z) => {
    const g = placeDivider(view({ scale: 1 }), position, "vertical");
    expect(g.z).toBe(z);
    expect(g.source.width).toBe(z);
  });

  it("keeps its place on the screen while the picture is zoomed under it", () => {
    const screenX = (v: ViewState) => placeDivider(v, 0.5, "vertical").z * v.scale + v.posX;
    expect(screenX(view({ scale: 1, posX: 0 }))).toBe(400);
    expect(screenX(view({ scale: 1.5, posX: -100 }))).toBe(400);
  });
});

describe("dragging the divider", () => {
  it.each([
    // strip x as dragged, pinned strip x, fraction
    [194, 194, 0.5],
    [-500, -6, 0], // beyond the left edge of the view
    [2000, 394, 1],
  ])("a vertical strip dragged to x %d is pinned at %d, fraction %d", (x, pinned, position) => {
    const r = dragDivider(view(), "vertical", { x, y: 77 });
    expect(r).toEqual({ strip: { x: pinned, y: 0 }, position });
  });

  it("follows the pointer beyond the picture's edge while the line stays at the edge", () => {
    const v = view({ scale: 1 }); // the picture covers half of the view
    const r = dragDivider(v, "vertical", { x: 594, y: 0 });
    expect(r.position).toBe(0.75);
    expect(placeDivider(v, r.position, "vertical").z).toBe(400);
  });

  it("a horizontal strip moves only down and up", () => {
    const r = dragDivider(view({ posX: 40 }), "horizontal", { x: 123, y: 144 });
    expect(r).toEqual({ strip: { x: -20, y: 144 }, position: 0.5 });
  });
});

describe("the pixel grid", () => {
  it.each([
    ["below 600 %", view({ scale: 5.99 }), null],
    ["the whole picture in view", view({ scale: 6, imageWidth: 100, imageHeight: 50 }), { firstColumn: 0, lastColumn: 100, firstRow: 0, lastRow: 50 }],
    [
      "only the visible edges of a panned picture",
      view({ scale: 8, posX: -801, posY: -403.5, imageWidth: 1000, imageHeight: 1000 }),
      { firstColumn: 100, lastColumn: 201, firstRow: 50, lastRow: 126 },
    ],
  ])("%s", (_n, v, expected) => {
    expect(gridRange(v)).toEqual(expected);
  });

  it("draws at most the view's size divided by six lines in each direction, however big the picture", () => {
    const r = gridRange(view({ scale: 6, posX: -60000, posY: -60000, imageWidth: 100000, imageHeight: 100000 }))!;
    expect(r.lastColumn - r.firstColumn).toBeLessThanOrEqual(800 / 6 + 1);
    expect(r.lastRow - r.firstRow).toBeLessThanOrEqual(600 / 6 + 1);
  });
});
