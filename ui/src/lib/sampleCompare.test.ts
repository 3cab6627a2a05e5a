import { describe, expect, it } from "vitest";
import type { DividerOrientation } from "../stores";
import { SampleCompare, type AreaPoint } from "./sampleCompare";

type Setup = Partial<Pick<SampleCompare, "divider" | "orientation" | "zoom" | "panX" | "panY">>;

const view = (setup: Setup = {}) => Object.assign(new SampleCompare(), setup);

// A 200-pixel square area.
const at = (x: number, y: number): AreaPoint => ({ x, y, width: 200, height: 200 });

const state = (v: SampleCompare) => ({ divider: v.divider, zoom: v.zoom, panX: v.panX, panY: v.panY });

describe("sample comparison view", () => {
  it.each([
    { pans: [10, -200], clamped: [0, -150] },
    { pans: [-151, 0.5], clamped: [-150, 0] },
    { pans: [-75, -149], clamped: [-75, -149] },
  ])("at zoom 2.5 clamps the pan $pans to $clamped", ({ pans, clamped }) => {
    const v = view({ zoom: 2.5, panX: pans[0], panY: pans[1] });
    v.clampPan();
    expect([v.panX, v.panY]).toEqual(clamped);
  });

  it.each([
    { name: "away zooms in about the pointer", from: { zoom: 1, panX: 0, panY: 0 }, p: at(100, 50), dy: -100, to: { zoom: 1.3, panX: -15, panY: -7.5 } },
    { name: "towards zooms out about the pointer", from: { zoom: 2, panX: -50, panY: -50 }, p: at(0, 200), dy: 100, to: { zoom: 1.7, panX: -42.5, panY: -27.5 } },
    { name: "a zero delta zooms out", from: { zoom: 2, panX: -50, panY: -50 }, p: at(0, 0), dy: 0, to: { zoom: 1.7, panX: -42.5, panY: -42.5 } },
    { name: "in stops at 5", from: { zoom: 4.8, panX: -100, panY: -380 }, p: at(100, 200), dy: -1, to: { zoom: 5, panX: -106.25, panY: -400 } },
    { name: "out stops at 1 and recentres", from: { zoom: 1.2, panX: -20, panY: -20 }, p: at(100, 100), dy: 1, to: { zoom: 1, panX: 0, panY: 0 } },
    { name: "a correction past the edge is clamped", from: { zoom: 2, panX: 0, panY: -100 }, p: at(200, 0), dy: 1, to: { zoom: 1.7, panX: 0, panY: -70 } },
    { name: "in at 5 leaves the pan", from: { zoom: 5, panX: -123, panY: -45 }, p: at(10, 10), dy: -1, to: { zoom: 5, panX: -123, panY: -45 } },
    { name: "out at 1 leaves the pan", from: { zoom: 1, panX: 0, panY: 0 }, p: at(10, 10), dy: 1, to: { zoom: 1, panX: 0, panY: 0 } },
  ])("wheel: $name", ({ from, p, dy, to }) => {
    const v = view(from);
    v.wheel(p, dy);
    expect(v.zoom).toBe(to.zoom);
    expect(v.panX).toBeCloseTo(to.panX, 9);
    expect(v.panY).toBeCloseTo(to.panY, 9);
  });

  // Where on the unscaled pictures (as fractions) the pointer at (x, y) of the area is.
  const spotUnder = (v: SampleCompare, x: number, y: number) => [(x / 200 - v.panX / 100) / v.zoom, (y / 200 - v.panY / 100) / v.zoom];

  it.each([
    { name: "unzoomed", from: { zoom: 1, panX: 0, panY: 0 }, p: at(100, 50), dy: -1 },
    { name: "centred", from: { zoom: 2.5, panX: -75, panY: -75 }, p: at(30, 170), dy: -1 },
    { name: "panned to the top left corner", from: { zoom: 2, panX: 0, panY: 0 }, p: at(120, 60), dy: -1 },
    { name: "panned towards the bottom right, out", from: { zoom: 3, panX: -120, panY: -160 }, p: at(150, 180), dy: 1 },
    { name: "panned unevenly", from: { zoom: 2.2, panX: -100, panY: -20 }, p: at(60, 140), dy: -1 },
    { name: "panned, out", from: { zoom: 4, panX: -250, panY: -40 }, p: at(190, 10), dy: 1 },
  ])("wheel, $name: the spot under the pointer stays under it", ({ from, p, dy }) => {
    const v = view(from);
    const before = spotUnder(v, p.x, p.y);
    v.wheel(p, dy);
    expect(v.zoom).not.toBe(from.zoom);
    const after = spotUnder(v, p.x, p.y);
    expect(after[0]).toBeCloseTo(before[0], 9);
    expect(after[1]).toBeCloseTo(before[1], 9);
  });

  it("comes back to exactly 1 after wheel steps in and out, so the view stops panning", () => {
    const v = view();
    for (let i = 0; i < 14; i++) v.wheel(at(30, 170), -1);
    for (let i = 0; i < 13; i++) v.wheel(at(30, 170), 1);
    expect(v.zoom).toBe(1.1);
    v.wheel(at(30, 170), 1);
    expect(state(v)).toEqual({ divider: 0.5, zoom: 1, panX: 0, panY: 0 });
  });

  it.each([
    { zoom: 1, to: { zoom: 2.5, panX: -75, panY: -75 } },
    { zoom: 2.5, to: { zoom: 1, panX: 0, panY: 0 } },
    { zoom: 1.3, to: { zoom: 1, panX: 0, panY: 0 } },
  ])("double click at zoom $zoom goes to $to.zoom, centred", ({ zoom, to }) => {
    const v = view({ zoom, panX: -10, panY: -20 });
    v.doubleClick();
    expect({ zoom: v.zoom, panX: v.panX, panY: v.panY }).toEqual(to);
  });

  // Each click is a press and a release, on the area or on the handle; then the double click.
  it.each([
    { clicks: ["area", "area"], zoom: 1, to: 2.5 },
    { clicks: ["area", "area"], zoom: 2.5, to: 1 },
    { clicks: ["handle", "handle"], zoom: 1, to: 1 },
    { clicks: ["handle", "handle"], zoom: 2.5, to: 2.5 },
    { clicks: ["area", "handle"], zoom: 1, to: 1 },
    { clicks: ["handle", "handle", "area", "area"], zoom: 1, to: 2.5 },
  ])("a double click after clicks on $clicks at zoom $zoom gives zoom $to", ({ clicks, zoom, to }) => {
    const v = view();
    v.setZoom(zoom);
    for (const on of clicks) {
      if (on === "handle") v.pressHandle(at(100, 100));
      else v.press(at(100, 100));
      v.release(at(100, 100));
    }
    v.doubleClick();
    expect(v.zoom).toBe(to);
  });

  it.each([
    ["vertical", 0.99, "ArrowRight", 1],
    ["horizontal", 0.99, "ArrowDown", 1],
    ["vertical", 0.01, "ArrowLeft", 0],
    ["horizontal", 0.01, "ArrowUp", 0],
    ["horizontal", 0.5, "ArrowLeft", 0.48],
    ["vertical", 0.5, "ArrowDown", 0.52],
  ] as const)("%s divider at %d with %s goes to %d", (orientation, divider, key, expected) => {
    const v = view({ orientation, divider });
    expect(v.key(key)).toBe(true);
    expect(v.divider).toBeCloseTo(expected, 12);
    expect(v.divider).toBeGreaterThanOrEqual(0);
    expect(v.divider).toBeLessThanOrEqual(1);
  });

  it("leaves other keys to the page", () => {
    const v = view({ divider: 0.3 });
    expect(v.key("Enter")).toBe(false);
    expect(v.divider).toBe(0.3);
  });

  // At zoom 2.5 centred (pans −75): a pointer at x moves the divider to (x/200 + 0.75) / 2.5.
  it.each([
    { name: "a click", moves: [], up: at(40, 100), to: { divider: 0.38, panX: -75, panY: -75 } },
    { name: "a 3.6-pixel wobble", moves: [at(43, 102)], up: at(43, 102), to: { divider: 0.386, panX: -75, panY: -75 } },
    { name: "exactly 4 pixels", moves: [at(44, 100)], up: at(44, 100), to: { divider: 0.388, panX: -75, panY: -75 } },
    { name: "5 pixels", moves: [at(45, 100)], up: at(45, 100), to: { divider: 0.5, panX: -72.5, panY: -75 } },
    { name: "a drag", moves: [at(45, 100), at(35, 90)], up: at(35, 90), to: { divider: 0.5, panX: -77.5, panY: -80 } },
    { name: "a drag back to the press point", moves: [at(60, 100), at(40, 100)], up: at(40, 100), to: { divider: 0.5, panX: -75, panY: -75 } },
    { name: "a drag past the edge", moves: [at(40, 100), at(40, 400)], up: at(40, 400), to: { divider: 0.5, panX: -75, panY: 0 } },
  ])("zoomed, $name pressed at (40, 100) gives $to", ({ moves, up, to }) => {
    const v = view();
    v.setZoom(2.5);
    v.press(at(40, 100));
    for (const p of moves) v.move(p);
    v.release(up);
    const s = state(v);
    expect(s.divider).toBeCloseTo(to.divider, 12);
    expect([s.zoom, s.panX, s.panY]).toEqual([2.5, to.panX, to.panY]);
    expect(v.gesture.kind).toBe("none");
  });

  it.each([
    ["vertical", 0.25, 0.75],
    ["horizontal", 0.05, 0.95],
  ] as const)("at zoom 1 a %s press moves the divider there and it follows until release", (orientation, pressed, moved) => {
    const v = view({ orientation });
    v.press(at(50, 10));
    expect(v.divider).toBe(pressed);
    v.move(at(150, 190));
    expect(v.divider).toBe(moved);
    v.move(at(-30, -30));
    expect(v.divider).toBe(0);
    v.release(at(-30, -30));
    v.move(at(100, 100));
    expect(state(v)).toEqual({ divider: 0, zoom: 1, panX: 0, panY: 0 });
  });

  it("stops following when the pointer is lost", () => {
    const v = view();
    v.press(at(50, 50));
    v.cancel();
    v.move(at(150, 50));
    expect(v.divider).toBe(0.25);
  });

  it("zoomed, a handle drag moves the divider and never the pan", () => {
    const v = view();
    v.setZoom(2.5);
    v.pressHandle(at(100, 100));
    expect(v.divider).toBe(0.5);
    v.move(at(150, 20));
    expect(state(v)).toEqual({ divider: 0.6, zoom: 2.5, panX: -75, panY: -75 });
    v.release(at(150, 20));
    v.move(at(10, 10));
    expect(state(v)).toEqual({ divider: 0.6, zoom: 2.5, panX: -75, panY: -75 });
  });

  it("zoom buttons step by 0.5, centre the view and stop at 1 and 5", () => {
    const v = view();
    v.zoomOut();
    expect(v.zoomPercent).toBe(100);
    for (let i = 0; i < 3; i++) v.zoomIn();
    expect([v.zoomPercent, v.panX, v.panY]).toEqual([250, -75, -75]);
    for (let i = 0; i < 6; i++) v.zoomIn();
    expect(v.zoom).toBe(5);
    v.zoomIn();
    expect([v.zoom, v.panX]).toEqual([5, -200]);
    v.resetZoom();
    expect([v.zoom, v.panX, v.panY]).toEqual([1, 0, 0]);
  });

  it("zooming out by button from a wheel zoom below 1.5 lands on 1", () => {
    const v = view();
    v.wheel(at(0, 0), -1);
    v.zoomOut();
    expect([v.zoom, v.panX, v.panY]).toEqual([1, 0, 0]);
  });

  it("opening resets divider, zoom and pan but keeps the orientation", () => {
    const v = view({ divider: 0.3 });
    v.toggleOrientation();
    expect([v.orientation, v.divider]).toEqual(["horizontal", 0.5]);
    v.setZoom(3);
    v.press(at(10, 10));
    v.move(at(60, 60));
    v.key("ArrowDown");
    v.open();
    expect(state(v)).toEqual({ divider: 0.5, zoom: 1, panX: 0, panY: 0 });
    expect(v.orientation).toBe("horizontal");
    expect(v.gesture.kind).toBe("none");
  });

  it.each<[DividerOrientation, number, number, number, number, number, number]>([
    // orientation, zoom, panX, panY, fx, fy, divider
    ["vertical", 1, 0, 0, 0.3, 0.9, 0.3],
    ["horizontal", 1, 0, 0, 0.3, 0.9, 0.9],
    ["vertical", 2, -50, -100, 0.2, 0.5, 0.35],
    ["horizontal", 2, -50, -100, 0.2, 0.5, 0.75],
    ["vertical", 4, 0, -300, 0.8, 0.8, 0.2],
    ["horizontal", 4, 0, -300, 0.8, 0.8, 0.95],
    ["vertical", 1, 0, 0, 1.2, 0.5, 1],
    ["horizontal", 1, 0, 0, 0.5, -0.1, 0],
  ])("%s at zoom %d with pan (%d, %d) maps (%d, %d) to %d", (orientation, zoom, panX, panY, fx, fy, divider) => {
    expect(view({ orientation, zoom, panX, panY }).pointerToDivider(fx, fy)).toBeCloseTo(divider, 12);
  });
});
