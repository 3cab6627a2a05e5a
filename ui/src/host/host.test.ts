import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "./channel";
import { listen, HostEvents } from "./event";
import { appWindow, installDragRegions } from "./window";
import { assetUrl, freshUrl } from "./asset";
import type { HostEvent } from "./channel";

type Request = { key: string; cmd: string; args?: Record<string, unknown>; bytes?: number[] };

// A stand-in for the host's channel object: records requests and answers
// each through `answer`.
let sent: Request[] = [];
let sink: ((e: HostEvent) => void) | null = null;
let answer: (req: Request) => unknown = () => ({ ok: null });

beforeEach(() => {
  sent = [];
  answer = () => ({ ok: null });
  Object.defineProperty(window, "__KAVO_IPC__", {
    configurable: true,
    value: {
      key: "00112233445566778899aabbccddeeff",
      post: async (text: string) => {
        const req = JSON.parse(text) as Request;
        sent.push(req);
        return JSON.stringify(answer(req));
      },
      onEvent: (fn: (e: HostEvent) => void) => (sink = fn),
    },
  });
});

afterEach(() => {
  delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
});

describe("invoke", () => {
  it("sends the key, the name and the arguments, and resolves with the value", async () => {
    answer = () => ({ ok: { root: "/x" } });
    await expect(invoke("get_app_paths")).resolves.toEqual({ root: "/x" });
    await invoke("path_exists", { path: "/a b" });
    expect(sent).toEqual([
      { key: "00112233445566778899aabbccddeeff", cmd: "get_app_paths", args: {} },
      { key: "00112233445566778899aabbccddeeff", cmd: "path_exists", args: { path: "/a b" } },
    ]);
  });

  it("rejects with the host's message string unchanged", async () => {
    answer = () => ({ err: "Command Engine_List_Gpus not found" });
    await expect(invoke("Engine_List_Gpus")).rejects.toBe("Command Engine_List_Gpus not found");
  });

  it("resolves null and false values as values, not as failures", async () => {
    answer = () => ({ ok: false });
    await expect(invoke("path_exists", { path: "/none" })).resolves.toBe(false);
    answer = () => ({ ok: null });
    await expect(invoke("clear_cache")).resolves.toBeNull();
  });

  it("sends raw bytes in place of named arguments", async () => {
    await invoke("path_exists", new Uint8Array([1, 2, 255]));
    expect(sent[0].bytes).toEqual([1, 2, 255]);
    expect(sent[0].args).toBeUndefined();
  });

  it("rejects when the page runs without the host", async () => {
    delete (window as { __KAVO_IPC__?: unknown }).__KAVO_IPC__;
    await expect(invoke("get_app_paths")).rejects.toBe("host channel unavailable");
  });
});

describe("events", () => {
  it("delivers each event to its own handler until unlistened", async () => {
    let nextId = 10;
    answer = (req) => (req.cmd === "plugin:event|listen" ? { ok: nextId++ } : { ok: null });
    const a = vi.fn();
    const b = vi.fn();
    const offA = await listen("one", a);
    await listen("two", b);
    const handlerA = sent[0].args!.handler as number;
    const handlerB = sent[1].args!.handler as number;
    expect(handlerA).not.toBe(handlerB);

    sink!({ event: "one", id: 10, handler: handlerA, payload: 1 });
    sink!({ event: "two", id: 11, handler: handlerB, payload: 2 });
    expect(a).toHaveBeenCalledTimes(1);
    expect(a.mock.calls[0][0].payload).toBe(1);
    expect(b.mock.calls[0][0].payload).toBe(2);

    await offA();
    expect(sent.at(-1)).toMatchObject({ cmd: "plugin:event|unlisten", args: { event: "one", eventId: 10 } });
    sink!({ event: "one", id: 10, handler: handlerA, payload: 3 });
    expect(a).toHaveBeenCalledTimes(1);
  });

  it("a refused subscription rejects and leaves no handler behind", async () => {
    answer = () => ({ err: "event.listen not allowed" });
    const h = vi.fn();
    await expect(listen("x", h)).rejects.toBe("event.listen not allowed");
    sink!({ event: "x", id: 1, handler: sent[0].args!.handler as number, payload: null });
    expect(h).not.toHaveBeenCalled();
  });

  it("turns the host's drag events into enter, over, drop with paths, and leave", async () => {
    let id = 1;
    answer = (req) => (req.cmd === "plugin:event|listen" ? { ok: id++ } : { ok: null });
    const seen: unknown[] = [];
    await appWindow.onDragDropEvent((e) => seen.push(e));
    const handlerOf = (name: string) => sent.find((r) => r.args?.event === name)!.args!.handler as number;
    const fire = (name: string, payload: unknown) => sink!({ event: name, id: 0, handler: handlerOf(name), payload });
    fire(HostEvents.dragEnter, { paths: ["/a.png"], position: { x: 1, y: 2 } });
    fire(HostEvents.dragOver, { paths: [], position: { x: 3, y: 4 } });
    fire(HostEvents.dragDrop, { paths: ["/a.png", "/b.png"], position: { x: 5, y: 6 } });
    fire(HostEvents.dragLeave, null);
    expect(seen).toEqual([
      { type: "enter", paths: ["/a.png"], position: { x: 1, y: 2 } },
      { type: "over", paths: [], position: { x: 3, y: 4 } },
      { type: "drop", paths: ["/a.png", "/b.png"], position: { x: 5, y: 6 } },
      { type: "leave", paths: [], position: { x: 0, y: 0 } },
    ]);
  });
});

describe("a drop the host could not name", () => {
  it("carries the host's reason beside the paths before that file", async () => {
    let id = 1;
    answer = (req) => (req.cmd === "plugin:event|listen" ? { ok: id++ } : { ok: null });
    const seen: unknown[] = [];
    await appWindow.onDragDropEvent((e) => seen.push(e));
    const handler = sent.find((r) => r.args?.event === HostEvents.dragDrop)!.args!.handler as number;
    const reason = "path contains invalid UTF-8 characters";
    for (const paths of [[], ["/a.png"]]) {
      sink!({ event: HostEvents.dragDrop, id: 0, handler, payload: { paths, position: { x: 5, y: 6 }, error: reason } });
    }
    expect(seen).toEqual([
      { type: "drop", paths: [], position: { x: 5, y: 6 }, error: reason },
      { type: "drop", paths: ["/a.png"], position: { x: 5, y: 6 }, error: reason },
    ]);
  });
});

describe("window", () => {
  it("calls the window's host commands for the main window", async () => {
    await appWindow.minimize();
    await appWindow.toggleMaximize();
    await appWindow.close();
    await appWindow.setTitle("新");
    expect(sent.map((r) => [r.cmd, r.args])).toEqual([
      ["plugin:window|minimize", { label: "main" }],
      ["plugin:window|toggle_maximize", { label: "main" }],
      ["plugin:window|close", { label: "main" }],
      ["plugin:window|set_title", { label: "main", value: "新" }],
    ]);
  });

  it("drag regions: a press on a marked element drags, a double press toggles maximised", async () => {
    document.body.innerHTML = `<div id="bar" data-drag-region><button id="btn">x</button></div>`;
    installDragRegions(document);
    const bar = document.getElementById("bar")!;
    const press = (el: Element, init: MouseEventInit) =>
      el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1, ...init }));
    press(bar, {});
    press(document.getElementById("btn")!, {});
    press(bar, { button: 2 });
    press(bar, { detail: 2 });
    await Promise.resolve();
    expect(sent.map((r) => r.cmd)).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
  });
});

describe("assetUrl", () => {
  it("puts the whole path, percent-encoded, after the asset host", () => {
    expect(assetUrl("/tmp/a b.png")).toBe("asset://localhost/%2Ftmp%2Fa%20b.png");
    expect(assetUrl("/图/x#1?.png")).toBe("asset://localhost/%2F%E5%9B%BE%2Fx%231%3F.png");
    expect(assetUrl("/100%.png")).toBe("asset://localhost/%2F100%25.png");
  });
});

describe("freshUrl", () => {
  // The host reads the path from the URL's path alone; the query is the load's own.
  it.each(["/tmp/plain.png", "/图片/猫.png", "/a b/100% #1?x=2.png"])("names %j afresh on every load", (path) => {
    const first = freshUrl(assetUrl(path));
    const again = freshUrl(assetUrl(path));
    expect(again).not.toBe(first);
    for (const url of [first, again]) {
      const u = new URL(url);
      expect(`${u.protocol}//${u.host}`).toBe("asset://localhost");
      expect(decodeURIComponent(u.pathname.slice(1))).toBe(path);
      expect(u.search).toMatch(/^\?load=[0-9a-z]+\.\d+$/);
    }
  });
});
