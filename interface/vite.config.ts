import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

const root = import.meta.dirname;

export default defineConfig({
  // Absolute asset URLs: the main window reloads at client routes such as "/auth",
  // and relative URLs would then resolve below that route.
  base: "/",
  esbuild: {
    jsx: "automatic",
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: true,
    // The native asset server serves files by path only; a data: URL in a page would
    // skip it, so every asset stays a file of its own.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        "update-manager": resolve(root, "update-manager.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/support/setup.ts"],
    restoreMocks: true,
  },
});
