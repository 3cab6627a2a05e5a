import { describe, expect, it } from "vitest";
import { ZoomModel, type ZoomSurface } from "./zoom";
import { gridRange } from "./view";

/** A surface that records what was applied to it. */
function surface() {
  const s = { scale: 0, x: 0, y: 0, width: 0, height: 0, draws: 0 };
  const api: ZoomSurface = {
    scale: (v) => (s.scale = v.x),
    position: ((p?: { x: number; y: number }) => {
      if (!p) return { x: s.x, y: s.y };
      s.x = p.x;
      s.y = p.y;
    }) as ZoomSurface["position"],
    size: (v) => Object.assign(s, v),
    batchDraw: () => s.draws++,
  };
  return { s, api };
}

function model(viewW: number, viewH: number, imgW: number, imgH: number) {
  const z = new ZoomModel();
  const { s, api } = surface();
  z.registerStage(api);
  z.setContainer(viewW, viewH);
  z.setImage(imgW, imgH);
  return { z, s };
}

const grid = (z: ZoomModel) =>
  gridRange({ ...z.state, viewWidth: z.viewWidth, viewHeight: z.viewHeight, imageWidth: z.imageWidth, imageHeight: z.imageHeight });

describe("ZoomModel", () => {
  it.each([
    // view, image, fitted scale, percent, position
    [[800, 600], [100, 50], 8, 800, [0, 100]],
    [[800, 600], [1, 1], 600, 60000, [100, 0]],
    [[800, 600], [4000, 1000], 0.2, 20, [0, 200]],
    [[800, 600], [400, 600], 1, 100, [200, 0]],
  ])("view %j fits image %j at scale %d (%d %)", ([vw, vh], [iw, ih], scale, percent, [x, y]) => {
    const { z, s } = model(vw, vh, iw, ih);
    expect([z.scale, z.zoomPercent.value, z.posX, z.posY]).toEqual([scale, percent, x, y]);
    expect([s.scale, s.x, s.y]).toEqual([scale, x, y]);
  });

  it("a 100×50 picture fitted in 800×600 shows the pixel grid at once", () => {
    const { z } = model(800, 600, 100, 50);
    expect(grid(z)).toEqual({ firstColumn: 0, lastColumn: 100, firstRow: 0, lastRow: 50 });
  });

  it.each([
    ["a zero-sized view", [0, 600], [100, 50]],
    ["a zero-sized picture", [800, 600], [0, 50]],
  ])("fit does nothing with %s", (_n, [vw, vh], [iw, ih]) => {
    const z = new ZoomModel();
    z.state.scale = 3;
    z.setContainer(vw, vh);
    z.setImage(iw, ih);
    expect([z.scale, z.posX, z.posY]).toEqual([3, 0, 0]);
  });

  it("a 1×1 picture fitted at 60000 % goes to the 10000 % limit with the next step either way", () => {
    for (const step of ["zoomIn", "zoomOut"] as const) {
      const { z } = model(800, 600, 1, 1);
      z[step]();
      expect(z.scale).toBe(100);
    }
  });

  it.each([
    ["zoomOut", 0.02],
    ["zoomIn", 100],
  ] as const)("%s stops at %d and a further step changes neither scale nor position", (step, limit) => {
    const { z, s } = model(800, 600, 100, 100);
    for (let i = 0; i < 200; i++) z[step]();
    expect(z.scale).toBe(limit);
    const before = { ...z.state };
    const draws = s.draws;
    z[step]();
    expect({ ...z.state }).toEqual(before);
    expect(s.draws).toBe(draws);
  });

  it("zooming about a point keeps the image point under it in place", () => {
    const { z } = model(800, 600, 400, 300);
    const at = { x: 123, y: 456 };
    const imagePoint = () => [(at.x - z.posX) / z.scale, (at.y - z.posY) / z.scale];
    const before = imagePoint();
    z.zoomAt(1.12, at.x, at.y);
    z.zoomAt(1.12, at.x, at.y);
    z.zoomAt(0.89, at.x, at.y);
    imagePoint().forEach((v, i) => expect(v).toBeCloseTo(before[i], 9));
  });

  it("the buttons zoom about the centre; the grid comes at 600 % and goes below it", () => {
    const { z } = model(800, 600, 160, 120); // fits at 5
    expect(grid(z)).toBeNull();
    z.zoomIn();
    expect(z.zoomPercent.value).toBe(625);
    expect(grid(z)).not.toBeNull();
    expect([(400 - z.posX) / z.scale, (300 - z.posY) / z.scale]).toEqual([80, 60]);
    z.zoomOut();
    expect(z.scale).toBe(5);
    expect(grid(z)).toBeNull();
  });

  it("actual size centres at 100 %; a new view size keeps zoom and the top-left corner", () => {
    const { z, s } = model(800, 600, 400, 300);
    z.actual();
    expect([z.scale, z.posX, z.posY]).toEqual([1, 200, 150]);
    z.setContainer(1000, 700);
    expect([z.scale, z.posX, z.posY, s.width, s.height]).toEqual([1, 200, 150, 1000, 700]);
  });

  it.each([
    // view, image, position: an odd difference would centre on a half pixel
    [[800, 600], [400, 300], [200, 150]],
    [[961, 737], [400, 300], [281, 219]],
    [[800, 600], [401, 299], [200, 151]],
    [[100, 100], [1001, 1001], [-450, -450]],
  ])("actual size in view %j puts image %j on whole pixels at %j", ([vw, vh], [iw, ih], [x, y]) => {
    const { z, s } = model(vw, vh, iw, ih);
    z.actual();
    expect([z.scale, z.posX, z.posY]).toEqual([1, x, y]);
    expect([s.scale, s.x, s.y]).toEqual([1, x, y]);
  });

  it("takes over the position the surface was dragged to", () => {
    const { z, s } = model(800, 600, 400, 300);
    s.x = -37;
    s.y = 12;
    z.syncFromStage();
    expect([z.posX, z.posY]).toEqual([-37, 12]);
  });
});
