import { describe, expect, it } from "vitest";
import { frontendConfigDefaults, type OutputConfig } from "../api";
import { applySuffix, effectiveFormat, proposal, splitPath, targetPath } from "./savePath";

describe("splitPath", () => {
  it.each([
    // path, separator, folder, base name
    ["D:\\pics\\cat.photo.png", "\\", "D:\\pics", "cat.photo"],
    ["D:/pics/sub\\cat.png", "\\", "D:\\pics\\sub", "cat"],
    ["/home/me/pics/cat.png", "/", "/home/me/pics", "cat"],
    ["C:\\pics\\cat.png", "/", "C:/pics", "cat"],
    ["cat.png", "/", ".", "cat"],
    ["cat.png", "\\", ".", "cat"],
    ["/home/me/.hidden", "/", "/home/me", ".hidden"],
    ["/home/me/.hidden.png", "/", "/home/me", ".hidden"],
    ["/home/me/README", "/", "/home/me", "README"],
    ["/home/me.d/README", "/", "/home/me.d", "README"],
    ["/home/me/cat.", "/", "/home/me", "cat"],
  ])("%s with %j gives %j and %j", (path, sep, folder, base) => {
    expect(splitPath(path, sep)).toEqual({ folder, base });
  });
});

describe("applySuffix", () => {
  it.each([
    ["_${scale}x", 4, "_4x"],
    ["_${scale}x_${scale}", 2, "_2x_${scale}"],
    ["_upscaled", 4, "_upscaled"],
    ["", 4, ""],
    ["_$&${scale}", 3, "_$&3"],
  ])("%j at scale %i gives %j", (suffix, scale, expected) => {
    expect(applySuffix(suffix, scale)).toBe(expected);
  });
});

describe("effectiveFormat", () => {
  it.each([
    ["source", "jpeg", "jpg"],
    ["source", "JPG", "jpg"],
    ["source", "png", "png"],
    ["source", "WebP", "webp"],
    ["source", "bmp", "png"],
    ["source", "", "png"],
    ["source", undefined, "png"],
    ["source", null, "png"],
    ["png", "jpeg", "png"],
    ["jpg", "png", "jpg"],
    ["webp", undefined, "webp"],
  ])("choice %j for a %j source gives %j", (choice, source, expected) => {
    expect(effectiveFormat(choice, source)).toBe(expected);
  });
});

describe("targetPath", () => {
  it.each([
    ["D:\\pics", "cat_4x", "png", "\\", "D:\\pics\\cat_4x.png"],
    ["/home/me", "cat_4x", "webp", "/", "/home/me/cat_4x.webp"],
    [".", "cat", "jpg", "/", "./cat.jpg"],
    ["", "cat_4x", "png", "/", ""],
    ["/home/me", "", "png", "/", ""],
  ])("%j + %j as %s with %j gives %j", (folder, name, format, sep, expected) => {
    expect(targetPath(folder, name, format, sep)).toBe(expected);
  });
});

describe("proposal", () => {
  const output = (over: Partial<OutputConfig> = {}): OutputConfig => ({ ...frontendConfigDefaults().output, ...over });

  it("puts the upscaled copy beside a Windows source, named by the suffix", () => {
    const p = proposal("D:\\pics\\cat.photo.png", output(), 4, "\\");
    expect(p).toEqual({ folder: "D:\\pics", fileName: "cat.photo_4x", format: "source", quality: 90, compression: 1 });
    expect(targetPath(p.folder, p.fileName, effectiveFormat(p.format, "png"), "\\")).toBe("D:\\pics\\cat.photo_4x.png");
  });

  it.each([
    // output settings, folder
    [{ outputMode: "custom", customDir: "/srv/out" }, "/srv/out"],
    [{ outputMode: "custom", customDir: null }, "/home/me/pics"],
    [{ outputMode: "custom", customDir: "" }, "/home/me/pics"],
    [{ outputMode: "remember", customDir: "/srv/out" }, "/home/me/pics"],
    [{ outputMode: "source", customDir: "/srv/out" }, "/home/me/pics"],
  ])("output %j starts in %j", (over, folder) => {
    expect(proposal("/home/me/pics/cat.png", output(over), 2, "/").folder).toBe(folder);
  });

  it("takes the stored format, quality and compression, and the defaults where they are missing", () => {
    expect(proposal("/p/cat.png", output({ format: "webp", jpegQuality: 70, pngCompression: 0 }), 2, "/")).toMatchObject({
      format: "webp",
      quality: 70,
      compression: 0,
    });
    expect(proposal("/p/cat.png", { nameSuffix: "_${scale}x_${scale}" }, 2, "/")).toEqual({
      folder: "/p",
      fileName: "cat_2x_${scale}",
      format: "source",
      quality: 90,
      compression: 1,
    });
  });
});
