import { describe, expect, it } from "vitest";
import { darkTheme, dateEnUS, dateZhCN, enUS, zhCN } from "naive-ui";
import { readFileSync } from "node:fs";
import { FONT_FAMILY, kitLocale, kitTheme, themeOverrides } from "./look";

describe("the kit's look", () => {
  it.each([
    ["dark", darkTheme],
    ["light", null],
    ["Dark", null],
    ["", null],
  ])("theme %j uses %s", (theme, expected) => {
    expect(kitTheme(theme)).toBe(expected);
  });

  it.each([
    ["zh-CN", zhCN, dateZhCN],
    ["en-US", enUS, dateEnUS],
    ["fr-FR", enUS, dateEnUS],
    ["zh-TW", enUS, dateEnUS],
  ])("language %s gives the kit's matching texts and date formats", (language, texts, dates) => {
    expect(kitLocale(language)).toEqual({ locale: texts, dateLocale: dates });
  });

  it("overrides the primary colours, the corner radius and the font", () => {
    expect(themeOverrides.common).toEqual({
      primaryColor: "#3b82f6",
      primaryColorHover: "#60a5fa",
      primaryColorPressed: "#2563eb",
      primaryColorSuppl: "#3b82f6",
      borderRadius: "6px",
      fontFamily: "sans-serif",
    });
  });

  // The body shows base.css's family until the kit's global style replaces it.
  it("gives the body the same family before and after the kit's style", () => {
    const baseCss = readFileSync(`${__dirname}/../styles/base.css`, "utf8");
    const body = /\bbody\s*\{[^}]*?font-family:\s*([^;]+);/.exec(baseCss);
    expect(body?.[1]).toBe(FONT_FAMILY);
  });
});
