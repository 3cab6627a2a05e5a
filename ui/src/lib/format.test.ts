import { describe, it, expect } from "vitest";
import { fileName, formatDimensions, formatDuration, formatSize } from "./format";

describe("formatSize", () => {
  it.each<[number | null | undefined, string]>([
    [0, "-"],
    [undefined, "-"],
    [null, "-"],
    [-5, "-"],
    [NaN, "-"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"],
    [5 * 1048576 + 1, "5.00 MB"],
  ])("%s → %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe("formatDuration", () => {
  it.each([
    [12345, "12.3s"],
    [0, "0.0s"],
    [999, "1.0s"],
  ])("%s ms → %s", (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });
});

describe("fileName", () => {
  it.each([
    ["/a/b/c.png", "c.png"],
    ["C:\\x\\y.jpg", "y.jpg"],
    ["mixed/a\\b.png", "b.png"],
    ["mixed\\a/b.png", "b.png"],
    ["plain.png", "plain.png"],
    ["dir/", ""],
  ])("%s → %s", (path, expected) => {
    expect(fileName(path)).toBe(expected);
  });
});

describe("formatDimensions", () => {
  it("joins with the multiplication sign", () => {
    expect(formatDimensions(1920, 1080)).toBe("1920\u00d71080");
  });
});
