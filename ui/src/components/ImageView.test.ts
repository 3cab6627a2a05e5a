import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { imageEntry } from "../api";
import { useImageStore, useUiStore } from "../stores";
import { installFakeCanvas, painted, sizeOf } from "../test/fakeCanvas";
import { installFakeHost, type FakeHost } from "../test/fakeHost";
import { zoomModel } from "../lib/zoom";
import { dropHost, freshPinia } from "./side/fixtures";
import ImageView from "./ImageView.vue";

// The pictures the view gets, by file: a file without one fails to load, as
// one deleted or spoilt after its probe does.
const pictures = new Map<string, HTMLImageElement>();
vi.mock("../lib/picture", async (original) => ({
  ...(await original<typeof import("../lib/picture")>()),
  loadPicture: (url: string) => {
    const picture = pictures.get(decodeURIComponent(url.replace("asset://localhost/", "")));
    return picture ? Promise.resolve(picture) : Promise.reject(new Error("image load failed"));
  },
}));

beforeAll(installFakeCanvas);
let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  pictures.clear();
  vi.restoreAllMocks();
  // Konva queues its frames and asks for a new one only when its queue was empty.
  vi.runAllTimers();
  vi.useRealTimers();
  dropHost();
});

/** A decoded picture of that size, for the file at `path`. */
function picture(path: string, width: number, height: number): HTMLImageElement {
  const img = new Image();
  Object.defineProperties(img, { naturalWidth: { value: width }, naturalHeight: { value: height } });
  pictures.set(path, img);
  return img;
}

const entry = (path: string, width: number, height: number) => imageEntry({ path, width, height, format: "png", size: 100 });

/** The view, 400 × 300, with what reaches the error overlay and the message boxes. */
function setUp() {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(400);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(300);
  const boxes: unknown[] = [];
  const host: FakeHost = installFakeHost({ "plugin:dialog|message": (a) => void boxes.push(a) });
  const overlaid: unknown[] = [];
  const pinia = freshPinia();
  wrapper = mount(ImageView, {
    attachTo: document.body,
    global: { plugins: [pinia], config: { errorHandler: (e) => void overlaid.push(e) } },
  });
  /** The sizes of the pictures drawn on the view's canvas, bottom to top. */
  const drawn = async () => {
    await flushPromises();
    vi.runAllTimers();
    const [below] = wrapper!.element.querySelectorAll("canvas");
    return painted(below).flatMap((p) => (p.kind === "image" ? [sizeOf(p.image)] : []));
  };
  return { host, boxes, overlaid, drawn, image: useImageStore(), ui: useUiStore() };
}

describe("image view: a picture that fails to load", () => {
  it("a new source leaves nothing of the last one on the screen, and the overlay says why", async () => {
    const v = setUp();
    picture("/p/a.png", 200, 150);
    v.image.source = entry("/p/a.png", 200, 150);
    expect(await v.drawn()).toEqual([[200, 150]]);

    // Probed, then gone before the view could load it.
    v.image.source = entry("/p/b.png", 120, 100);
    expect(await v.drawn()).toEqual([]);
    expect(v.overlaid).toEqual([new Error("image load failed")]);
    // The zoom shown is the new picture's fit, not the last one's (200 %).
    expect(zoomModel.zoomPercent.value).toBe(300);
  });

  it("a new result leaves nothing of the last one on the screen, and the message box says why", async () => {
    const v = setUp();
    picture("/p/a.png", 200, 150);
    picture("/k/cache/result-1.png", 400, 300);
    v.image.source = entry("/p/a.png", 200, 150);
    v.image.result = entry("/k/cache/result-1.png", 400, 300);
    v.ui.compareMode = true;
    expect((await v.drawn()).map(([w]) => w)).toEqual([400, 200]);

    v.image.result = entry("/k/cache/result-2.png", 800, 600);
    expect(await v.drawn()).toEqual([]);
    expect(zoomModel.zoomPercent.value).toBe(50);
    expect(v.boxes).toEqual([
      { message: "结果图加载失败:\nasset://localhost/%2Fk%2Fcache%2Fresult-2.png\nError: image load failed", kind: "error" },
    ]);
    expect(v.overlaid).toEqual([]);
  });
});
