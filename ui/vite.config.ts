import { defineConfig } from "vitest/config";
import vue from "@vitejs/plugin-vue";

// The program embeds exactly one page, one script and one style sheet.
export default defineConfig({
  plugins: [vue()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    target: "es2021",
    cssCodeSplit: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: { polyfill: false },
    // One script by design: the whole page with its kit, embedded compressed.
    chunkSizeWarningLimit: 1500,
    rollupOptions: { output: { codeSplitting: false, assetFileNames: "assets/index-[hash][extname]" } },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts"],
  },
});
