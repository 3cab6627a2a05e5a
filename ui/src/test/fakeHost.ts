// A stand-in for the host's command channel: answers each command by name
// through a handler, records every request, and lets a test hold a reply back.
import type { HostEvent } from "../host/channel";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeHost {
  sent: Sent[];
  handlers: Record<string, Handler>;
  /** The commands sent, by name, in order. */
  names(): string[];
}

/** A handler whose replies wait until the test releases them, one by one. */
export function held<T>() {
  const waiting: { resolve: (v: T) => void; reject: (e: unknown) => void; args: Record<string, unknown> }[] = [];
  const handler: Handler = (args) =>
    new Promise<T>((resolve, reject) => {
      waiting.push({ resolve, reject, args });
    });
  return { handler, waiting };
}

/** Rejects like the back end: with its message string. */
export function reject(message: string): never {
  throw message;
}

export function installFakeHost(handlers: Record<string, Handler> = {}): FakeHost {
  const host: FakeHost = {
    sent: [],
    handlers,
    names: () => host.sent.map((s) => s.cmd),
  };
  Object.defineProperty(window, "__KAVO_IPC__", {
    configurable: true,
    value: {
      key: "00112233445566778899aabbccddeeff",
      post: async (text: string) => {
        const req = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
        host.sent.push({ cmd: req.cmd, args: req.args });
        const h = host.handlers[req.cmd];
        if (!h) return JSON.stringify({ err: `Command ${req.cmd} not found` });
        try {
          return JSON.stringify({ ok: (await h(req.args)) ?? null });
        } catch (e) {
          return JSON.stringify({ err: typeof e === "string" ? e : String(e) });
        }
      },
      onEvent: (_fn: (e: HostEvent) => void) => undefined,
    },
  });
  return host;
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise<void>((r) => setTimeout(r, 0));
