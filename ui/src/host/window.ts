import { invoke } from "./channel";
import { HostEvents, listen, type UnlistenFn } from "./event";

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
  /** Why the host could not name a dropped file to the page; `paths` ends before that file. */
  error?: string;
}

const label = "main";

/** The page's window: the title bar's controls and the window's events. */
export const appWindow = {
  minimize: () => invoke<void>("plugin:window|minimize", { label }),
  toggleMaximize: () => invoke<void>("plugin:window|toggle_maximize", { label }),
  close: () => invoke<void>("plugin:window|close", { label }),
  startDragging: () => invoke<void>("plugin:window|start_dragging", { label }),
  setTitle: (value: string) => invoke<void>("plugin:window|set_title", { label, value }),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized", { label }),

  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
    return listen<PhysicalSize>(HostEvents.resized, (e) => handler(e.payload));
  },

  /** File drags over the window: enter, over, drop (with the paths), leave. */
  async onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<UnlistenFn> {
    type P = { paths?: string[]; position?: { x: number; y: number }; error?: string } | null;
    const kinds: [string, DragDropEvent["type"]][] = [
      [HostEvents.dragEnter, "enter"],
      [HostEvents.dragOver, "over"],
      [HostEvents.dragDrop, "drop"],
      [HostEvents.dragLeave, "leave"],
    ];
    const offs = await Promise.all(
      kinds.map(([name, type]) =>
        listen<P>(name, (e) => {
          const p = e.payload;
          const event: DragDropEvent = { type, paths: p?.paths ?? [], position: p?.position ?? { x: 0, y: 0 } };
          if (p?.error) event.error = p.error;
          handler(event);
        }),
      ),
    );
    return async () => {
      await Promise.all(offs.map((off) => off()));
    };
  },
};

export const DRAG_REGION_ATTR = "data-drag-region";

/**
 * Elements marked with the drag-region attribute move the window when pressed
 * directly (not through a child without the mark) and toggle maximised on a
 * double click.
 */
export function installDragRegions(target: Document = document): void {
  target.addEventListener("mousedown", (e) => {
    const el = e.target as Element | null;
    if (e.button !== 0 || !el || !el.hasAttribute || !el.hasAttribute(DRAG_REGION_ATTR)) return;
    e.preventDefault();
    if (e.detail === 2) void invoke("plugin:window|internal_toggle_maximize", { label });
    else void appWindow.startDragging();
  });
}
