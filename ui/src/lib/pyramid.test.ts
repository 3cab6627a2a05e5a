import { describe, expect, it } from "vitest";
import { chooseCopy, pickLevel } from "./pyramid";

describe("which halved copy is drawn", () => {
  it.each([
    // picture pixels per screen pixel, copies at hand, copy drawn
    [0.5, 5, 0], // zoomed in: the picture itself
    [1, 5, 0],
    [1.9, 5, 0],
    [2, 5, 1],
    [5.5, 5, 2],
    [40, 5, 4], // no smaller copy made (yet)
    [40, 1, 0],
    [Number.NaN, 5, 0],
  ])("density %d with %d copies draws copy %d", (density, levels, expected) => {
    expect(pickLevel(density, levels)).toBe(expected);
  });
});

describe("the copy a picture is drawn from, and its crop in that copy", () => {
  // A 2048 × 2048 result with its 1024 and 512 copies; its 1024 × 1024 source with one copy.
  const result = [1, 0.5, 0.25];
  const source = [1, 0.5];
  const all = { x: 0, y: 0, width: 0, height: 0 };
  const rightOf = (z: number) => ({ x: z, y: 0, width: 2048 - z, height: 2048 });
  const below = (z: number) => ({ x: 0, y: z, width: 2048, height: 2048 - z });
  it.each([
    // picture width, crop, drawn width, zoom, copies at hand; the copy drawn and its crop
    ["the whole result at fit", 2048, all, 2048, 0.5, result, 1, all],
    ["the whole result at a quarter", 2048, all, 2048, 0.25, result, 2, all],
    ["the result right of a middle divider at fit", 2048, rightOf(1024), 1024, 0.5, result, 1, { x: 512, y: 0, width: 512, height: 1024 }],
    ["the result right of a middle divider at 100 %", 2048, rightOf(1024), 1024, 1, result, 0, rightOf(1024)],
    ["a sliver of the result by the right edge at fit", 2048, rightOf(2000), 48, 0.5, result, 1, { x: 1000, y: 0, width: 24, height: 1024 }],
    ["the result below a middle divider at fit", 2048, below(1024), 2048, 0.5, result, 1, { x: 0, y: 512, width: 1024, height: 512 }],
    ["the source stretched under the result at fit", 1024, all, 2048, 0.5, source, 0, all],
    ["the source stretched under the result at a fifth", 1024, all, 2048, 0.2, source, 1, all],
    ["a copy not made yet", 2048, rightOf(1024), 1024, 0.1, [1], 0, rightOf(1024)],
  ])("%s", (_what, pictureWidth, crop, width, scale, ratios, level, expected) => {
    expect(chooseCopy({ pictureWidth, crop, width, scale }, ratios)).toEqual({ level, crop: expected });
  });
});
