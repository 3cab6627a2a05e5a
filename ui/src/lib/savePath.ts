// Where the save dialog proposes to write a result, and under which name and
// format. Where the back end's separator is "\", paths arrive with either
// separator and new ones are built with "\" so the native side never sees a
// mixed path; where it is "/", a "\" is an ordinary character of a name.
import type { OutputConfig } from "../api";
import { BaseDirectory, resolveDirectory } from "../host";
import { translate } from "../i18n";
import type { Choice } from "./panel";

export interface SplitPath {
  folder: string;
  /** The file name without its extension. */
  base: string;
}

export function splitPath(path: string, sep: string): SplitPath {
  const unified = sep === "/" ? path : path.replace(/\\/g, "/");
  const cut = unified.lastIndexOf("/");
  const folder = cut < 0 ? "." : unified.slice(0, cut);
  const name = unified.slice(cut + 1);
  // A leading dot starts a hidden file's name, not an extension.
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  return { folder: sep === "/" ? folder : folder.split("/").join(sep), base };
}

/** Only the first placeholder is filled; a second one stays as typed. */
export const applySuffix = (suffix: string, scale: number) => suffix.replace("${scale}", () => String(scale));

/** The format written: the choice, or for "source" the nearest one the back end can write. */
export function effectiveFormat(choice: string, sourceFormat?: string | null): string {
  if (choice !== "source") return choice;
  switch ((sourceFormat ?? "").toLowerCase()) {
    case "jpeg":
    case "jpg":
      return "jpg";
    case "webp":
      return "webp";
    default:
      return "png";
  }
}

/** Empty while the folder or the name is, which keeps the dialog from saving. */
export const targetPath = (folder: string, name: string, format: string, sep: string) =>
  folder && name ? folder + sep + name + "." + format : "";

/** Whether `path` is `folder` or lies below it, by the rules of the back end's separator. */
export function isInsideFolder(path: string, folder: string, sep: string): boolean {
  // Windows names ignore letter case and take either separator.
  const norm = (p: string) => (sep === "/" ? p : p.replace(/\\/g, "/").toLowerCase()).replace(/\/+$/, "");
  const f = norm(folder);
  if (!f) return false;
  const p = norm(path);
  return p === f || p.startsWith(f + "/");
}

/**
 * The user's own folder for pictures the program writes: the pictures folder,
 * else the home folder; null when the desktop names neither.
 */
export async function userFolder(): Promise<string | null> {
  for (const dir of [BaseDirectory.Picture, BaseDirectory.Home]) {
    try {
      return await resolveDirectory(dir);
    } catch {
      // not named: the next one
    }
  }
  return null;
}

/** Where the program keeps its own files, and the user's folder to propose instead. */
export interface Places {
  cacheDir?: string;
  /** null while not known, so that nothing inside the cache is ever proposed. */
  userDir?: string | null;
}

export interface SaveProposal {
  folder: string;
  fileName: string;
  format: string;
  quality: number;
  compression: number;
}

/**
 * The fields the save dialog opens with. No last folder is kept anywhere, so
 * "remember" starts beside the source like "source" does. A source in the
 * program's cache (a pasted picture) is no place of the user's: clearing the
 * cache would take the saved copy with it, so the user's folder is proposed.
 */
export function proposal(
  sourcePath: string,
  output: Partial<OutputConfig>,
  scale: number,
  sep: string,
  places: Places = {},
): SaveProposal {
  const split = splitPath(sourcePath, sep);
  const custom = output.outputMode === "custom" && output.customDir ? output.customDir : null;
  const cached = isInsideFolder(split.folder, places.cacheDir ?? "", sep);
  return {
    folder: custom ?? (cached ? (places.userDir ?? "") : split.folder),
    fileName: split.base + applySuffix(output.nameSuffix ?? "", scale),
    format: output.format || "source",
    quality: output.jpegQuality ?? 90,
    compression: output.pngCompression ?? 1,
  };
}

/** A rejection as the user reads it: the back end's message string as it is. */
export const failureText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export const formatChoices = (): Choice[] => [
  { label: translate("param.formatSource"), value: "source" },
  { label: "PNG", value: "png" },
  { label: "JPG", value: "jpg" },
  { label: "WEBP", value: "webp" },
];

export const pngCompressionChoices = (): Choice[] => [
  { label: translate("save.pngFast"), value: 0 },
  { label: translate("save.pngDefault"), value: 1 },
  { label: translate("save.pngBest"), value: 2 },
];
