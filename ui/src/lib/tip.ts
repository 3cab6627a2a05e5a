// One tooltip for the whole page. The kit's tooltip builds a popover of its
// own for every trigger when the page starts, which showed in start-up time;
// here a trigger only reports where the pointer rests, and one popover
// (TipLayer) shows the text of whichever trigger that is, placed against a
// stand-in box laid over that trigger (so it turns to the other side where
// there is no room, as it would beside the trigger itself).
import { reactive, shallowRef, type VNodeChild } from "vue";

export type TipPlacement = "top" | "top-start" | "top-end" | "bottom" | "left" | "right";

export interface TipRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface TipRequest {
  /** Read when the tooltip appears: a trigger may have moved meanwhile. */
  rect: () => TipRect;
  placement: TipPlacement;
  delay: number;
  content: () => VNodeChild;
}

interface Clock {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realClock: Clock = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export function createTips(clock: Clock = realClock) {
  const state = reactive({ shown: false, left: 0, top: 0, width: 0, height: 0, placement: "top" as TipPlacement, owner: 0 });
  const content = shallowRef<(() => VNodeChild) | null>(null);
  let waiting: unknown = null;
  let waitingFor = 0;
  let nextOwner = 0;

  function cancelWait(): void {
    if (waiting !== null) clock.clear(waiting);
    waiting = null;
    waitingFor = 0;
  }

  return {
    state,
    content,
    /** A number for each trigger, to tell its own tooltip from another's. */
    owner: () => ++nextOwner,
    /** The pointer came to rest on a trigger: its tooltip shows after the trigger's delay. */
    enter(owner: number, request: TipRequest): void {
      cancelWait();
      if (state.owner !== owner) state.shown = false;
      waitingFor = owner;
      waiting = clock.set(() => {
        waiting = null;
        waitingFor = 0;
        const r = request.rect();
        state.left = r.left;
        state.top = r.top;
        state.width = r.right - r.left;
        state.height = r.bottom - r.top;
        state.placement = request.placement;
        state.owner = owner;
        content.value = request.content;
        state.shown = true;
      }, request.delay);
    },
    /** The pointer left a trigger, or the trigger is going away: only its own tooltip goes. */
    leave(owner: number): void {
      if (waitingFor === owner) cancelWait();
      if (state.owner === owner) state.shown = false;
    },
  };
}

/** The page's one tooltip. */
export const tips = createTips();
