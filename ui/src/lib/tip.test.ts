import { afterEach, describe, expect, it, vi } from "vitest";
import { h, nextTick } from "vue";
import { mount } from "@vue/test-utils";
import { createTips, tips } from "./tip";
import HintTip from "../components/HintTip";

// A clock the test moves by hand.
function manualClock() {
  let now = 0;
  const pending = new Map<number, { at: number; fn: () => void }>();
  let next = 0;
  return {
    set(fn: () => void, ms: number) {
      pending.set(++next, { at: now + ms, fn });
      return next;
    },
    clear: (h: unknown) => void pending.delete(h as number),
    advance(ms: number) {
      now += ms;
      for (const [k, t] of [...pending])
        if (t.at <= now) {
          pending.delete(k);
          t.fn();
        }
    },
  };
}

describe("the shared tooltip", () => {
  const request = (text: string, rect = { left: 0, top: 100, right: 40, bottom: 120 }, delay = 100) => ({
    rect: () => rect,
    placement: "top" as const,
    delay,
    content: () => text,
  });

  it("shows a trigger's text after its delay, at its rect as it is then", () => {
    const clock = manualClock();
    const t = createTips(clock);
    const a = t.owner();
    const rect = { left: 0, top: 100, right: 40, bottom: 120 };
    t.enter(a, request("A", rect, 400));
    clock.advance(399);
    expect(t.state.shown).toBe(false);
    rect.left = 100;
    rect.right = 140;
    clock.advance(1);
    expect(t.state).toMatchObject({ shown: true, left: 100, top: 100, width: 40, height: 20, owner: a, placement: "top" });
    expect(t.content.value?.()).toBe("A");
  });

  it("leaving before the delay shows nothing; leaving after hides it", () => {
    const clock = manualClock();
    const t = createTips(clock);
    const a = t.owner();
    t.enter(a, request("A"));
    t.leave(a);
    clock.advance(1000);
    expect(t.state.shown).toBe(false);
    t.enter(a, request("A"));
    clock.advance(100);
    t.leave(a);
    expect(t.state.shown).toBe(false);
  });

  it("moving to another trigger hides the first at once and shows the second after its delay; a late leave of the first changes nothing", () => {
    const clock = manualClock();
    const t = createTips(clock);
    const [a, b] = [t.owner(), t.owner()];
    t.enter(a, request("A"));
    clock.advance(100);
    t.enter(b, request("B"));
    expect(t.state.shown).toBe(false);
    t.leave(a);
    clock.advance(100);
    expect(t.state).toMatchObject({ shown: true, owner: b });
    expect(t.content.value?.()).toBe("B");
    t.leave(a);
    expect(t.state.shown).toBe(true);
  });
});

describe("HintTip", () => {
  afterEach(() => {
    vi.useRealTimers();
    tips.state.shown = false;
  });
  const mountTip = (props: Record<string, unknown> = {}) =>
    mount(HintTip, {
      props,
      slots: { trigger: () => h("button", { class: "b", onMouseenter: () => (entered = true) }, "x"), default: () => "the text" },
    });
  let entered = false;

  it("renders only its trigger, keeps the trigger's own handlers and reports the pointer to the shared tooltip", async () => {
    vi.useFakeTimers();
    entered = false;
    const w = mountTip({ delay: 400 });
    expect(w.html()).toBe('<button class="b">x</button>');
    await w.find("button").trigger("mouseenter");
    expect(entered).toBe(true);
    vi.advanceTimersByTime(400);
    expect(tips.state.shown).toBe(true);
    expect(mount({ render: () => h("p", [tips.content.value?.()]) }).text()).toBe("the text");
    await w.find("button").trigger("mouseleave");
    expect(tips.state.shown).toBe(false);
  });

  it("a disabled one shows nothing, and one going away takes its tooltip with it", async () => {
    vi.useFakeTimers();
    const off = mountTip({ disabled: true });
    await off.find("button").trigger("mouseenter");
    vi.advanceTimersByTime(1000);
    expect(tips.state.shown).toBe(false);
    const on = mountTip();
    await on.find("button").trigger("mouseenter");
    vi.advanceTimersByTime(100);
    expect(tips.state.shown).toBe(true);
    on.unmount();
    await nextTick();
    expect(tips.state.shown).toBe(false);
  });
});
