import { afterEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import { defineComponent, h } from "vue";
import { Settings } from "@vicons/tabler";
import { tips } from "../lib/tip";
import IconButton from "./IconButton.vue";

afterEach(() => {
  vi.useRealTimers();
  tips.state.shown = false;
});

// The kit's button and the bare one a bar draws itself.
const kinds = [
  ["the kit's button", { bare: false }],
  ["a bare button", { bare: true }],
] as const;

describe.each(kinds)("icon button: %s", (_, kind) => {
  const mountButton = (props: Record<string, unknown> = {}) =>
    mount(IconButton, { props: { icon: Settings, tip: "Settings", ...kind, ...props } });

  it("shows its tip at its placement once the pointer has rested for its delay, and hides it on leaving", async () => {
    vi.useFakeTimers();
    const button = mountButton({ delay: 400, placement: "left" }).find("button");
    expect(button.find("svg").exists()).toBe(true);
    await button.trigger("mouseenter");
    vi.advanceTimersByTime(399);
    expect(tips.state.shown).toBe(false);
    vi.advanceTimersByTime(1);
    expect(tips.state).toMatchObject({ shown: true, placement: "left" });
    expect(mount({ render: () => h("p", [tips.content.value?.()]) }).text()).toBe("Settings");
    await button.trigger("mouseleave");
    expect(tips.state.shown).toBe(false);
  });

  it("passes a click on, and a disabled one is disabled and passes none", async () => {
    const on = mountButton();
    expect(on.find("button").attributes("disabled")).toBeUndefined();
    await on.find("button").trigger("click");
    expect(on.emitted("click")?.[0]?.[0]).toBeInstanceOf(MouseEvent);

    const off = mountButton({ disabled: true });
    expect(off.find("button").attributes("disabled")).toBeDefined();
    await off.find("button").trigger("click");
    expect(off.emitted("click")).toBeUndefined();
  });

  it("is the button itself, with the holder's class, data- and aria- attributes and scoped rules", () => {
    const Holder = defineComponent({
      __scopeId: "data-v-holder",
      render: () =>
        h(IconButton, { ...kind, icon: Settings, tip: "Settings", class: "tool", "data-key": "k", "aria-label": "Settings" }),
    });
    const el = mount(Holder).element as HTMLElement;
    expect(el.tagName).toBe("BUTTON");
    expect(el.classList.contains("tool")).toBe(true);
    expect(["data-key", "aria-label", "data-v-holder"].map((a) => el.getAttribute(a))).toEqual(["k", "Settings", ""]);
  });
});
