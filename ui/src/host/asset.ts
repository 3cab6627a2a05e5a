/** The URL under which the host serves a local file to the page. */
export function assetUrl(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}
