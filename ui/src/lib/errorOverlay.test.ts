import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp, defineComponent, h } from "vue";
import { setLocale } from "../i18n";
import { CLOSE_CLASS, OVERLAY_CLASS, describeError, installErrorOverlay, isResizeLoop } from "./errorOverlay";

const blocks = () => [...document.querySelectorAll<HTMLPreElement>(`pre.${OVERLAY_CLASS}`)].map((b) => b.textContent);

let listeners: [string, EventListenerOrEventListenerObject, boolean | AddEventListenerOptions | undefined][] = [];
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, "addEventListener").mockImplementation((type, fn, opts) => {
    listeners.push([type, fn!, opts]);
    add(type, fn!, opts);
  });
});
afterEach(() => {
  for (const [type, fn, opts] of listeners) window.removeEventListener(type, fn, opts);
  listeners = [];
  document.querySelectorAll(`pre.${OVERLAY_CLASS}`).forEach((b) => b.remove());
  document.querySelectorAll("input").forEach((i) => i.remove());
  setLocale("zh-CN");
  vi.restoreAllMocks();
});

function install() {
  const app = createApp({ render: () => null });
  installErrorOverlay(app);
  return app;
}

describe("error texts", () => {
  const err = new Error("boom");
  err.stack = "Error: boom\n    at f (a.js:1:2)";
  const bare = new Error("no stack");
  bare.stack = undefined;
  it.each([
    ["an error object: message, blank line, stack", err, "boom\n\nError: boom\n    at f (a.js:1:2)"],
    ["an error without a stack", bare, "no stack\n\n"],
    ["a rejected command's message string", "未知引擎: realesrgan", "未知引擎: realesrgan"],
    ["any other value", 42, "42"],
  ])("%s", (_n, value, expected) => {
    expect(describeError(value)).toBe(expected);
  });

  it.each([
    [new Error("ResizeObserver loop completed with undelivered notifications."), true],
    [{ message: "ResizeObserver loop limit exceeded" }, true],
    ["ResizeObserver loop limit exceeded", true],
    [new Error("other"), false],
    [null, false],
  ])("the resize-observer notice is recognised in %s", (reason, expected) => {
    expect(isResizeLoop(reason)).toBe(expected);
  });
});

describe("the overlay", () => {
  it("shows a framework error with the framework's name and where it arose, and keeps the page", () => {
    const app = createApp(
      defineComponent({
        setup() {
          throw new Error("setup broke");
        },
        render: () => h("div"),
      }),
    );
    installErrorOverlay(app);
    app.mount(document.createElement("div"));
    const [text] = blocks();
    expect(text).toMatch(/^\[Vue 错误: .+\]\nsetup broke\n\n/);
    app.unmount();
  });

  it("shows an unhandled rejection, except the resize-observer notice", () => {
    install();
    const reject = (reason: unknown) =>
      window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason, promise: Promise.resolve() }));
    reject("ResizeObserver loop completed with undelivered notifications.");
    reject("未知引擎: realesrgan");
    expect(blocks()).toEqual(["[未处理的 Promise 错误]\n未知引擎: realesrgan"]);
  });

  it("shows script errors of the window with place and stack, and ignores the rest", () => {
    install();
    const later = vi.fn();
    window.addEventListener("error", later);
    const error = new Error("x is not defined");
    error.stack = "ReferenceError: x is not defined\n    at g";
    window.dispatchEvent(new ErrorEvent("error", { message: "ReferenceError: x is not defined", filename: "kavo://localhost/assets/index.js", lineno: 3, colno: 14, error }));
    window.dispatchEvent(new Event("error")); // a picture that failed to load
    window.dispatchEvent(new ErrorEvent("error", { message: "" }));
    window.dispatchEvent(new ErrorEvent("error", { message: "ResizeObserver loop limit exceeded" }));
    expect(blocks()).toEqual([
      "[window error]\nReferenceError: x is not defined\nkavo://localhost/assets/index.js:3:14\nReferenceError: x is not defined\n    at g",
    ]);
    // The resize-observer notice reaches no other listener.
    expect(later.mock.calls.map(([e]) => (e as ErrorEvent).message)).toEqual(["ReferenceError: x is not defined", undefined, ""]);
  });

  it("stacks later errors on top, over everything, without removing the earlier ones", () => {
    install();
    const reject = (reason: unknown) =>
      window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason, promise: Promise.resolve() }));
    reject("first");
    reject("second");
    const all = [...document.querySelectorAll<HTMLPreElement>(`pre.${OVERLAY_CLASS}`)];
    expect(all.map((b) => b.textContent)).toEqual(["[未处理的 Promise 错误]\nfirst", "[未处理的 Promise 错误]\nsecond"]);
    expect(all[1]).toBe(document.body.lastElementChild);
    expect(all[1].style.position).toBe("fixed");
    expect(all[1].style.zIndex).toBe("999999");
    expect(all[1].style.whiteSpace).toBe("pre-wrap");
    expect(console.error).toHaveBeenCalledWith("second");
  });
});

describe("closing a block", () => {
  const reject = (reason: unknown) =>
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason, promise: Promise.resolve() }));
  const closeOf = (text: string) =>
    [...document.querySelectorAll<HTMLPreElement>(`pre.${OVERLAY_CLASS}`)]
      .find((b) => b.textContent === `[未处理的 Promise 错误]\n${text}`)!
      .querySelector<HTMLInputElement>(`input.${CLOSE_CLASS}`)!;
  const press = (key: string, target: EventTarget = document.body) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e;
  };

  it.each([
    ["the first block's control closes that block only", () => closeOf("first").click(), ["second", "third"]],
    ["the top block's control", () => closeOf("third").click(), ["first", "second"]],
    ["Escape closes the block on top", () => press("Escape"), ["first", "second"]],
    ["Escape pressed in a text field beneath", () => press("Escape", document.body.appendChild(document.createElement("input"))), ["first", "second"]],
    ["each Escape closes one more", () => [1, 2, 3].forEach(() => press("Escape")), []],
    ["another key closes nothing", () => press("x"), ["first", "second", "third"]],
  ])("%s", (_n, act, left) => {
    install();
    ["first", "second", "third"].forEach(reject);
    act();
    expect(blocks()).toEqual(left.map((t) => `[未处理的 Promise 错误]\n${t}`));
  });

  it("the Escape that closes a block goes no further; without a block it is the page's", () => {
    install();
    const beneath = vi.fn();
    document.addEventListener("keydown", beneath);
    reject("boom");
    expect(press("Escape").defaultPrevented).toBe(true);
    expect(beneath).not.toHaveBeenCalled();
    expect(press("Escape").defaultPrevented).toBe(false);
    expect(beneath).toHaveBeenCalledTimes(1);
    document.removeEventListener("keydown", beneath);
  });

  it.each([
    ["zh-CN", "关闭"],
    ["en-US", "Close"],
  ])("in %s the control reads %s, and the block's text is the report alone", (language, label) => {
    install();
    setLocale(language);
    reject("未知引擎: realesrgan");
    const close = closeOf("未知引擎: realesrgan");
    expect([close.type, close.value, close.getAttribute("aria-label")]).toEqual(["button", label, label]);
  });
});
