import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// The end-to-end run: real Chromium against the built pages. Each file has its own browser and
// loopback server, so files run side by side, one per two cores (a browser with its pages keeps
// about two busy), at least one.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    fileParallelism: true,
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // Polls wait for an event of the page; a loaded machine can take seconds to deliver it.
    expect: { poll: { timeout: 30_000, interval: 50 } },
  },
});
