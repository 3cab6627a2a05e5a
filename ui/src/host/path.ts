import { invoke } from "./channel";

/** The host path service's numbers for the user's folders the page asks about. */
export const BaseDirectory = { Home: 11, Picture: 12 } as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

/** The folder the desktop names; rejects when it names none. */
export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke("plugin:path|resolve_directory", { directory });
}
