export { invoke } from "./channel";
export type { HostEvent } from "./channel";
export { listen, HostEvents } from "./event";
export type { UnlistenFn } from "./event";
export { appWindow, installDragRegions, DRAG_REGION_ATTR } from "./window";
export type { DragDropEvent, PhysicalSize } from "./window";
export { open, save, message, IMAGE_FILTER } from "./dialog";
export { assetUrl } from "./asset";
export { resolveDirectory, BaseDirectory } from "./path";
