// The component kit's look: the brand colours and corner radius in both
// themes, and which of the kit's themes and texts go with the settings.
import { darkTheme, dateEnUS, dateZhCN, enUS, zhCN, type GlobalThemeOverrides, type GlobalTheme, type NDateLocale, type NLocale } from "naive-ui";

export const BRAND = "#3b82f6";

export const themeOverrides: GlobalThemeOverrides = {
  common: {
    primaryColor: BRAND,
    primaryColorHover: "#60a5fa",
    primaryColorPressed: "#2563eb",
    primaryColorSuppl: BRAND,
    borderRadius: "6px",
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
