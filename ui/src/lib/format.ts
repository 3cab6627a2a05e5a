// Texts shown in the status bar.

/** File size: missing/0 → "-", below 1024 → "N B", below 1048576 → size/1024 with one decimal + " KB", else size/1048576 with two decimals + " MB". */
export function formatSize(bytes: number | null | undefined): string {
  // A size the back end could not read arrives as 0, or occasionally as junk.
  if (bytes == null || !Number.isFinite(bytes) || bytes <= 0) return "-";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

/** Duration of a run: durationMs/1000 with one decimal followed by "s", e.g. 12345 → "12.3s". */
export function formatDuration(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`;
}

/** The file name: the part of the path after the last "/" or "\\". */
export function fileName(path: string): string {
  // Windows paths may mix both separators.
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

/** Image dimensions "W×H" with the multiplication sign U+00D7. */
export function formatDimensions(width: number, height: number): string {
  return `${width}\u00d7${height}`;
}
