// The component kit's look: the brand colours and corner radius in both
// themes, and which of the kit's themes and texts go with the settings.
import { darkTheme, dateEnUS, dateZhCN, enUS, zhCN, type GlobalThemeOverrides, type GlobalTheme, type NDateLocale, type NLocale } from "naive-ui";

export const BRAND = "#3b82f6";

/**
 * The page's one font family, for the kit (whose global style sets it on the
 * body) and for base.css alike. A list of named faces costs the web engine a
 * fontconfig match for every name, again for each size and weight of text on
 * the page; the kit's own list (nine names, mostly of other systems' faces)
 * held the first frame back by about 150 ms (bench/run-startup-bench.sh). The
 * generic family is the desktop's sans face, with the CJK face fontconfig
 * pairs with the page's language.
 */
export const FONT_FAMILY = "sans-serif";

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: BRAND,
    primaryColorHover: "#60a5fa",
    primaryColorPressed: "#2563eb",
    primaryColorSuppl: BRAND,
    borderRadius: "6px",
    fontFamily: FONT_FAMILY,
  },
};

/** Dark exactly for "dark"; any other stored value is the light theme. */
export const isDark = (theme: string) => theme === "dark";

/** The kit's theme: its dark one, or null for its light default. */
export const kitTheme = (theme: string): GlobalTheme | null => (isDark(theme) ? darkTheme : null);

/** The kit speaks Chinese only for "zh-CN"; every other language gets its English texts. */
export function kitLocale(locale: string): { locale: NLocale; dateLocale: NDateLocale } {
  return locale === "zh-CN" ? { locale: zhCN, dateLocale: dateZhCN } : { locale: enUS, dateLocale: dateEnUS };
}

/** The pixel grid's colour over the picture. */
export const gridColour = (theme: string) => (isDark(theme) ? "rgba(255,255,255,0.22)" : "rgba(0,0,0,0.22)");
