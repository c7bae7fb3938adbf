// Builds the interface once for the end-to-end run, with the probe page and the test hosts.
import { copyFile, mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { E2E_ENV } from "./support/hosts";
import { FONT_FILES, FONT_PATH, FONT_SOURCE_DIR } from "./support/screenshots";

const root = resolve(import.meta.dirname, "..");

export default async function setup(project: TestProject) {
  const outDir = await mkdtemp(join(tmpdir(), "murmurscope-e2e-dist-"));
  Object.assign(process.env, E2E_ENV);
  await build({
    root,
    configFile: join(root, "vite.config.ts"),
    mode: "e2e",
    logLevel: "warn",
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        input: {
          index: join(root, "index.html"),
          "update-manager": join(root, "update-manager.html"),
          probe: join(root, "e2e/probe/probe.html"),
          widgets: join(root, "e2e/probe/widgets.html"),
        },
      },
    },
  });
  // The screenshots' font, served beside the pages.
  await mkdir(join(outDir, FONT_PATH), { recursive: true });
  for (const file of Object.values(FONT_FILES)) await copyFile(join(FONT_SOURCE_DIR, file), join(outDir, FONT_PATH, file));
  project.provide("distDir", outDir);
  return async () => {
    await rm(outDir, { recursive: true, force: true });
  };
}

declare module "vitest" {
  export interface ProvidedContext {
    distDir: string;
  }
}
