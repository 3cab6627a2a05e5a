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
    // The tests wait on no clock, so a time limit only catches a hang. Vitest's
    // 5 s default failed the first test of a dialog's file (which pays for the
    // kit's first mounts) when other work loaded the machine: 0.8 s idle, 4.4 s
    // with the suite's workers sharing one core.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
