/** The URL under which the host serves a local file to the page. */
export function assetUrl(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

// The web view keeps every picture it has loaded under its URL and hands the
// same pixels out again for that URL, whatever the host answers about
// caching, so a file changed on disk would show its old pixels. A query,
// which the host ignores, gives each load a URL of its own. The page's start
// time keeps a reloaded page's URLs apart from those of the page before it.
const pageStart = Date.now().toString(36);
let loads = 0;

/** `url` made unique to this one load, so that the file is read afresh. */
export function freshUrl(url: string): string {
  loads += 1;
  return `${url}?load=${pageStart}.${loads}`;
}
