import { afterEach, describe, expect, it } from "vitest";
import { frontendConfigDefaults, type OutputConfig } from "../api";
import { installFakeHost } from "../test/fakeHost";
import {
  applySuffix,
  effectiveFormat,
  failureText,
  isInsideFolder,
  proposal,
  splitPath,
  targetPath,
  userFolder,
} from "./savePath";

describe("splitPath", () => {
  it.each([
    // path, separator, folder, base name
    ["D:\\pics\\cat.photo.png", "\\", "D:\\pics", "cat.photo"],
    ["D:/pics/sub\\cat.png", "\\", "D:\\pics\\sub", "cat"],
    ["/home/me/pics/cat.png", "/", "/home/me/pics", "cat"],
    // Only "/" separates folders where the back end's separator is "/".
    ["C:\\pics\\cat.png", "/", ".", "C:\\pics\\cat"],
    ["/home/me/photo\\2024.png", "/", "/home/me", "photo\\2024"],
    ["/home/me/a\\b/photo\\2024.png", "/", "/home/me/a\\b", "photo\\2024"],
    ["D:\\pics\\photo/2024.png", "\\", "D:\\pics\\photo", "2024"],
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

describe("isInsideFolder", () => {
  it.each([
    // path, folder, separator, inside
    ["/k/cache/clipboard-1.png", "/k/cache", "/", true],
    ["/k/cache/sub/a.png", "/k/cache/", "/", true],
    ["/k/cache", "/k/cache", "/", true],
    ["/k/cache2/a.png", "/k/cache", "/", false],
    ["/k/a.png", "/k/cache", "/", false],
    ["/K/Cache/a.png", "/k/cache", "/", false],
    ["/k/cache\\a.png", "/k/cache\\", "/", false],
    ["/k/a.png", "", "/", false],
    ["C:\\Kavo\\Cache\\clipboard-1.png", "c:\\kavo\\cache", "\\", true],
    ["C:/kavo/cache/a.png", "C:\\kavo\\cache\\", "\\", true],
    ["C:\\kavo\\cachet\\a.png", "C:\\kavo\\cache", "\\", false],
  ])("%j in %j with %j: %s", (path, folder, sep, inside) => {
    expect(isInsideFolder(path, folder, sep)).toBe(inside);
  });
});

describe("userFolder", () => {
  afterEach(() => {
    delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
  });

  const answer = (folders: Record<number, string>) => (a: Record<string, unknown>) => {
    const dir = folders[a.directory as number];
    if (dir === undefined) throw "unknown path";
    return dir;
  };

  it.each([
    // what the desktop names (12 pictures, 11 home), the folder taken
    [{ 12: "/home/me/图片", 11: "/home/me" }, "/home/me/图片"],
    [{ 11: "/home/me" }, "/home/me"],
    [{}, null],
  ])("with %j takes %j", async (folders, expected) => {
    installFakeHost({ "plugin:path|resolve_directory": answer(folders) });
    await expect(userFolder()).resolves.toBe(expected);
  });
});

describe("failureText", () => {
  it.each([
    ["Read-only file system (os error 30)", "Read-only file system (os error 30)"],
    [new Error("host channel unavailable"), "host channel unavailable"],
    [42, "42"],
  ])("%j reads %j", (e, text) => {
    expect(failureText(e)).toBe(text);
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

  it.each([
    // output settings, places, folder
    [{}, { cacheDir: "/k/cache", userDir: "/home/me/Pictures" }, "/home/me/Pictures"],
    [{}, { cacheDir: "/k/cache/", userDir: "/home/me" }, "/home/me"],
    [{}, { cacheDir: "/k/cache", userDir: null }, ""],
    [{ outputMode: "custom", customDir: "/srv/out" }, { cacheDir: "/k/cache", userDir: "/home/me" }, "/srv/out"],
    [{ outputMode: "remember" }, { cacheDir: "/k/cache", userDir: "/home/me" }, "/home/me"],
    [{}, { cacheDir: "/k/cache2", userDir: "/home/me" }, "/k/cache"],
  ])("a pasted picture in the cache, output %j and %j, starts in %j", (over, places, folder) => {
    expect(proposal("/k/cache/clipboard-260105-070809.png", output(over), 2, "/", places)).toMatchObject({
      folder,
      fileName: "clipboard-260105-070809_2x",
    });
  });

  it("knows a Windows cache folder whatever the letter case and separators", () => {
    const places = { cacheDir: "C:\\Kavo\\cache", userDir: "C:\\Users\\me\\Pictures" };
    expect(proposal("c:/kavo/Cache/clipboard-1.png", output(), 4, "\\", places).folder).toBe("C:\\Users\\me\\Pictures");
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
