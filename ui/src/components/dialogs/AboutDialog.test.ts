import { afterEach, describe, expect, it } from "vitest";
import { setLocale } from "../../i18n";
import { useUiStore } from "../../stores";
import { settle } from "../../test/fakeHost";
import { dropHost, freshPinia, mountIn } from "../side/fixtures";
import AboutDialog from "./AboutDialog.vue";

afterEach(() => {
  setLocale("zh-CN");
  dropHost();
});

const lines = () =>
  [...document.body.querySelectorAll(".about-dialog .n-card-header__main, .about-dialog .about > *")]
    .map((e) => e.textContent?.trim())
    .filter(Boolean);

describe("about dialog", () => {
  it.each([
    ["zh-CN", ["关于", "KAVO-无损放大工具", "版本 1.0.261012"]],
    ["en-US", ["About", "KAVO - Lossless Upscaler", "Version 1.0.261012"]],
  ])("in %s names the program and its version", async (language, expected) => {
    setLocale(language);
    mountIn(freshPinia(), AboutDialog);
    useUiStore().aboutOpen = true;
    await settle();
    expect(lines().slice(0, 3)).toEqual(expected);
    expect(lines()).toHaveLength(4);
  });

  it("shows only while its flag is set, and Escape clears the flag", async () => {
    mountIn(freshPinia(), AboutDialog);
    const ui = useUiStore();
    await settle();
    expect(document.body.querySelector(".about-dialog")).toBeNull();
    ui.aboutOpen = true;
    await settle();
    expect(document.body.querySelector(".about-dialog")).not.toBeNull();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true }));
    await settle();
    expect(ui.aboutOpen).toBe(false);
  });
});
