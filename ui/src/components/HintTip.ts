// A trigger with a tooltip, used like the kit's tooltip (the trigger in its
// `trigger` slot, the text in the default one) but drawn by the page's one
// shared tooltip (TipLayer).
import { cloneVNode, defineComponent, onBeforeUnmount, type PropType } from "vue";
import { tips, type TipPlacement } from "../lib/tip";

export default defineComponent({
  name: "HintTip",
  props: {
    delay: { type: Number, default: 100 },
    placement: { type: String as PropType<TipPlacement>, default: "top" },
    /** Nothing to say (an empty text would show an empty bubble). */
    disabled: { type: Boolean, default: false },
  },
  setup(props, { slots }) {
    const owner = tips.owner();
    onBeforeUnmount(() => tips.leave(owner));
    const enter = (e: MouseEvent) => {
      if (props.disabled) return;
      const el = e.currentTarget as Element;
      tips.enter(owner, {
        rect: () => el.getBoundingClientRect(),
        placement: props.placement,
        delay: props.delay,
        content: () => slots.default?.(),
      });
    };
    const leave = () => tips.leave(owner);
    return () => {
      const triggers = (slots.trigger?.() ?? []).map((v) => cloneVNode(v, { onMouseenter: enter, onMouseleave: leave }, true));
      // A lone trigger is the root itself rather than the one child of a
      // fragment, so that when a component wraps this one, the scoped rules
      // of the component holding that wrapper still reach the trigger.
      return triggers.length === 1 ? triggers[0] : triggers;
    };
  },
});
