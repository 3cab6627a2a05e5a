// Where the save dialog proposes to write a result, and under which name and
// format. Paths arrive with either separator; the page builds new ones with
// the back end's separator so the native side never sees a mixed path.
import type { OutputConfig } from "../api";
import { translate } from "../i18n";
import type { Choice } from "./panel";

export interface SplitPath {
  folder: string;
  /** The file name without its extension. */
  base: string;
}

export function splitPath(path: string, sep: string): SplitPath {
  const unified = path.replace(/\\/g, "/");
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

export interface SaveProposal {
  folder: string;
  fileName: string;
  format: string;
  quality: number;
  compression: number;
}

/**
 * The fields the save dialog opens with. No last folder is kept anywhere, so
 * "remember" starts beside the source like "source" does.
 */
export function proposal(sourcePath: string, output: Partial<OutputConfig>, scale: number, sep: string): SaveProposal {
  const split = splitPath(sourcePath, sep);
  const custom = output.outputMode === "custom" && output.customDir ? output.customDir : null;
  return {
    folder: custom ?? split.folder,
    fileName: split.base + applySuffix(output.nameSuffix ?? "", scale),
    format: output.format || "source",
    quality: output.jpegQuality ?? 90,
    compression: output.pngCompression ?? 1,
  };
}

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
