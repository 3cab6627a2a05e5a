// The last resort for failures nobody handles: each one is written to the
// console and stacked as a full-window block of text over the page, which
// keeps running beneath it. Most of these failures are ordinary ones (a file
// that is no picture, a folder that cannot be written), so the user closes a
// block with its own control or with Escape and goes on with the page; the
// text is what a user can report before that.
import type { App } from "vue";
import { translate } from "../i18n";

const RESIZE_LOOP = "ResizeObserver loop";

/** An error object's message, a blank line and its stack; anything else as text. */
export function describeError(value: unknown): string {
  if (value instanceof Error) return `${value.message}\n\n${value.stack ?? ""}`;
  return String(value);
}

/** Names the framework and where in it the error arose (a production build says this with a reference link). */
export const frameworkTitle = (info: string) => `Vue 错误: ${info}`;

/** Whether an unhandled rejection's reason is the harmless resize-observer notice. */
export function isResizeLoop(reason: unknown): boolean {
  const text =
    reason instanceof Error ? reason.message : typeof reason === "object" && reason && "message" in reason ? String((reason as { message: unknown }).message) : String(reason);
  return text.includes(RESIZE_LOOP);
}

export function windowErrorDetails(e: ErrorEvent): string {
  const stack = e.error instanceof Error ? (e.error.stack ?? "") : "";
  return `${e.message}\n${e.filename}:${e.lineno}:${e.colno}\n${stack}`;
}

export const OVERLAY_CLASS = "kavo-error-overlay";
export const CLOSE_CLASS = "kavo-error-close";

/**
 * The block's close control. An input button carries its label as a value,
 * not as text, so the block's text stays exactly the error report, also when
 * it is copied.
 */
function closeControl(doc: Document, block: HTMLElement): HTMLInputElement {
  const close = doc.createElement("input");
  close.type = "button";
  close.className = CLOSE_CLASS;
  close.value = translate("common.close");
  close.setAttribute("aria-label", close.value);
  // Stays in the top right corner while a long report scrolls beneath it.
  Object.assign(close.style, {
    position: "sticky",
    top: "0",
    float: "right",
    margin: "0 0 8px 12px",
    padding: "2px 12px",
    background: "#111",
    color: "#4ade80",
    border: "1px solid #4ade80",
    borderRadius: "4px",
    font: "inherit",
    cursor: "pointer",
  });
  close.addEventListener("click", () => block.remove());
  return close;
}

/** Closes the block on top, if there is one; whether one was closed. */
function dismissTopBlock(doc: Document = document): boolean {
  const blocks = doc.querySelectorAll(`pre.${OVERLAY_CLASS}`);
  const top = blocks[blocks.length - 1];
  if (!top) return false;
  top.remove();
  return true;
}

export function showErrorBlock(title: string, details: string, doc: Document = document): HTMLPreElement {
  const block = doc.createElement("pre");
  block.className = OVERLAY_CLASS;
  Object.assign(block.style, {
    position: "fixed",
    inset: "0",
    margin: "0",
    zIndex: "999999",
    background: "#111",
    color: "#4ade80",
    padding: "20px",
    font: "13px/1.6 monospace",
    overflow: "auto",
    whiteSpace: "pre-wrap",
    wordBreak: "break-word",
  });
  block.textContent = `[${title}]\n${details}`;
  block.prepend(closeControl(doc, block));
  doc.body.appendChild(block);
  return block;
}

/** The framework's handler on the root, the two window listeners, and Escape to close a block. */
export function installErrorOverlay(app: App, win: Window = window): void {
  app.config.errorHandler = (err, _instance, info) => {
    console.error(err);
    showErrorBlock(frameworkTitle(info), describeError(err), win.document);
  };
  win.addEventListener("unhandledrejection", (e) => {
    if (isResizeLoop(e.reason)) return;
    console.error(e.reason);
    showErrorBlock("未处理的 Promise 错误", describeError(e.reason), win.document);
  });
  win.addEventListener(
    "error",
    (e) => {
      // Resource load failures arrive here too, as plain events without a message.
      if (!(e instanceof ErrorEvent) || !e.message) return;
      if (e.message.includes(RESIZE_LOOP)) {
        e.stopImmediatePropagation();
        return;
      }
      console.error(e.error ?? e.message);
      showErrorBlock("window error", windowErrorDetails(e), win.document);
    },
    true,
  );
  // Capture phase and stopped there: the Escape that closes a block must not
  // also close a dialog or reach a field beneath it, unseen.
  win.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== "Escape" || e.isComposing || !dismissTopBlock(win.document)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    },
    true,
  );
}
