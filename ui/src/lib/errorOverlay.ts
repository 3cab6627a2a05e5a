// The last resort for failures nobody handles: each one is written to the
// console and stacked as a full-window block of text over the page, which
// keeps running beneath it. Nothing removes a block: the window is in an
// unknown state from then on, and the text is what a user can report.
import type { App } from "vue";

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
  doc.body.appendChild(block);
  return block;
}

/** The framework's handler on the root and the two window listeners. */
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
}
