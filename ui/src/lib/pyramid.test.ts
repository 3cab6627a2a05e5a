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

describe("the copy a picture is drawn from", () => {
  // A 2048 × 2048 result with its 1024 and 512 copies; its 1024 × 1024 source with one copy.
  it.each([
    // picture width, drawn width, zoom, copies at hand; the copy drawn
    ["the whole result at fit", 2048, 2048, 0.5, 3, 1],
    ["the whole result at a quarter", 2048, 2048, 0.25, 3, 2],
    ["the source stretched under the result at fit", 1024, 2048, 0.5, 2, 0],
    ["the source stretched under the result at a fifth", 1024, 2048, 0.2, 2, 1],
    ["a copy not made yet", 2048, 2048, 0.1, 1, 0],
  ])("%s", (_what, pictureWidth, width, scale, copies, level) => {
    expect(chooseCopy({ pictureWidth, width, scale }, copies)).toBe(level);
  });
});
