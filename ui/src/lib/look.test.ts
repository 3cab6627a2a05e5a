import { describe, expect, it } from "vitest";
import { darkTheme, dateEnUS, dateZhCN, enUS, zhCN } from "naive-ui";
import { kitLocale, kitTheme, themeOverrides } from "./look";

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

  it("overrides the primary colours and the corner radius", () => {
    expect(themeOverrides.common).toEqual({
      primaryColor: "#3b82f6",
      primaryColorHover: "#60a5fa",
      primaryColorPressed: "#2563eb",
      primaryColorSuppl: "#3b82f6",
      borderRadius: "6px",
    });
  });
});
