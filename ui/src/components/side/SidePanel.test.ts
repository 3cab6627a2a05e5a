import { afterEach, describe, expect, it } from "vitest";
import { useSettingsStore, useUiStore } from "../../stores";
import { settle, type Handler } from "../../test/fakeHost";
import SidePanel from "./SidePanel.vue";
import { backEnd, dropHost, engineInfo, freshPinia, mountIn, spec } from "./fixtures";

afterEach(dropHost);

const mouse = (type: string, clientX: number) => window.dispatchEvent(new MouseEvent(type, { clientX, bubbles: true }));

async function panel(over: Record<string, Handler> = {}) {
  const host = backEnd(over);
  const pinia = freshPinia();
  const w = mountIn(pinia, SidePanel);
  await settle();
  host.sent.length = 0;
  const saved = () => host.sent.filter((s) => s.cmd === "config_set").map((s) => (s.args.config as { ui: unknown }).ui);
  return { host, w, ui: useUiStore(), saved };
}

describe("side panel frame", () => {
  it("follows the pointer within 260..560 and stores the whole width once on release", async () => {
    const p = await panel();
    await p.w.find(".panel-resizer").trigger("mousedown", { clientX: 1000, button: 0 });
    expect(p.ui.sidePanelResizing).toBe(true);
    const widths: number[] = [];
    for (const x of [990.4, -5000, 5000, 969.6]) {
      mouse("mousemove", x);
      widths.push(p.ui.sidePanelWidth);
    }
    expect(widths).toEqual([330, 560, 260, 350]);
    mouse("mouseup", 969.6);
    await settle();
    expect(p.ui.sidePanelResizing).toBe(false);
    expect(p.saved()).toEqual([{ sidePanelCollapsed: false, sidePanelWidth: 350 }]);

    // Released: the window's moves and releases no longer reach the panel.
    mouse("mousemove", 0);
    mouse("mouseup", 0);
    await settle();
    expect(p.ui.sidePanelWidth).toBe(350);
    expect(p.saved()).toHaveLength(1);
  });

  it("stops following the pointer when it goes away mid-drag", async () => {
    const p = await panel();
    await p.w.find(".panel-resizer").trigger("mousedown", { clientX: 1000, button: 0 });
    p.w.unmount();
    mouse("mousemove", 900);
    mouse("mouseup", 900);
    await settle();
    expect([p.ui.sidePanelWidth, p.ui.sidePanelResizing]).toEqual([320, false]);
    expect(p.saved()).toEqual([]);
  });

  it("collapses to the strip and expands again, storing each toggle", async () => {
    const p = await panel();
    p.ui.sidePanelWidth = 400;
    await p.w.find(".panel-collapse").trigger("click");
    expect(p.w.find(".side-panel").classes()).toContain("collapsed");
    expect(p.w.find(".panel-resizer").exists()).toBe(false);
    await p.w.find(".panel-expand").trigger("click");
    await settle();
    expect(p.w.find(".side-panel").classes()).not.toContain("collapsed");
    expect(p.saved()).toEqual([
      { sidePanelCollapsed: true, sidePanelWidth: 400 },
      { sidePanelCollapsed: false, sidePanelWidth: 400 },
    ]);
    expect(useSettingsStore().config.ui).toEqual({ sidePanelCollapsed: false, sidePanelWidth: 400 });
  });

  it("keeps the expert section open, with the GPU list it shows, across a collapse and an expansion", async () => {
    const gpu = spec("gpuId", { default: "auto", optionsFrom: "gpus" });
    const p = await panel({
      engine_list: () => [engineInfo("realesrgan", [gpu])],
      engine_list_gpus: () => ({ gpus: [{ id: "0", name: "llvmpipe" }], supportsCpu: false }),
    });
    await p.w.find(".advanced-section .n-collapse-item__header-main").trigger("click");
    await settle();
    const shown = () => ({
      open: p.w.find(".advanced-section .n-collapse-item--active").exists(),
      gpuList: p.w.find(".param-block[data-key='gpuId'] .n-base-selection").exists(),
    });
    expect(shown()).toEqual({ open: true, gpuList: true });
    await p.w.find(".panel-collapse").trigger("click");
    await settle();
    await p.w.find(".panel-expand").trigger("click");
    await settle();
    expect(shown()).toEqual({ open: true, gpuList: true });
    expect(p.host.names().filter((n) => n === "engine_list_gpus")).toHaveLength(1);
  });
});
