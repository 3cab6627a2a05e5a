import { channel, invoke, type HostEvent } from "./channel";

export type EventCallback<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

const callbacks = new Map<number, EventCallback<unknown>>();
let nextHandler = 1;
let hooked = false;

function hook(): void {
  if (hooked) return;
  channel().onEvent((e) => callbacks.get(e.handler)?.(e));
  hooked = true;
}

/** Listens to a host event; resolves once the subscription stands. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  hook();
  const id = nextHandler++;
  callbacks.set(id, handler as EventCallback<unknown>);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  } catch (e) {
    callbacks.delete(id);
    throw e;
  }
  return async () => {
    callbacks.delete(id);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** Host event names. */
export const HostEvents = {
  resized: "kavo://resize",
  dragEnter: "kavo://drag-enter",
  dragOver: "kavo://drag-over",
  dragDrop: "kavo://drag-drop",
  dragLeave: "kavo://drag-leave",
} as const;
