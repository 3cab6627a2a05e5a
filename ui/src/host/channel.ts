// The one command channel to the host. The host puts a single frozen object
// on the page's global scope before any script runs: the per-start key, the
// post function and the event hook. Nothing else of the host's is global.

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  handler: number;
  payload: T;
}

interface Channel {
  key: string;
  post(text: string): Promise<string>;
  onEvent(fn: (e: HostEvent) => void): void;
}

declare global {
  interface Window {
    __KAVO_IPC__?: Channel;
  }
}

export const NO_CHANNEL = "host channel unavailable";

export function channel(): Channel {
  const c = window.__KAVO_IPC__;
  if (!c) throw new Error(NO_CHANNEL);
  return c;
}

type Reply = { ok: unknown } | { err: string };

/**
 * Calls a host command. Resolves with its JSON result; rejects with the
 * host's message string, unchanged.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> | Uint8Array | ArrayBuffer = {},
): Promise<T> {
  let c: Channel;
  try {
    c = channel();
  } catch {
    throw NO_CHANNEL;
  }
  const request: Record<string, unknown> = { key: c.key, cmd };
  if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
    request.bytes = Array.from(args instanceof Uint8Array ? args : new Uint8Array(args));
  } else {
    request.args = args;
  }
  const text = await c.post(JSON.stringify(request));
  const reply = JSON.parse(text) as Reply;
  if ("err" in reply) throw reply.err;
  return reply.ok as T;
}
