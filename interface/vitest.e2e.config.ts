import { defineConfig } from "vitest/config";

// The end-to-end run: real Chromium against the built pages, one file at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // Polls wait for an event of the page; a loaded machine can take seconds to deliver it.
    expect: { poll: { timeout: 30_000, interval: 50 } },
  },
});
