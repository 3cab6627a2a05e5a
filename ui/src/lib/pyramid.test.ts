import { describe, expect, it } from "vitest";
import { pickLevel } from "./pyramid";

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
