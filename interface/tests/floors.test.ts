import { readdir, readFile } from "node:fs/promises";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The lowest floors of the interface: the shell facade knows nothing of the app, and the request
// layer (with the auth store) builds on the shell and the settings only.
const SRC = resolve(import.meta.dirname, "../src");
const FLOORS: Array<[folder: string, mayImport: string[]]> = [
  ["shell", ["shell"]],
  ["api", ["api", "shell", "config.ts"]],
];

async function sources(folder: string): Promise<string[]> {
  const entries = await readdir(join(SRC, folder), { recursive: true, withFileTypes: true });
  return entries.filter((e) => e.isFile() && /\.tsx?$/.test(e.name)).map((e) => join(e.parentPath, e.name));
}

describe("the interface's floors", () => {
  it.each(FLOORS)("src/%s imports only from %j", async (folder, mayImport) => {
    const climbing: string[] = [];
    for (const file of await sources(folder)) {
      const text = await readFile(file, "utf8");
      for (const [, path] of text.matchAll(/from "(\.[^"]*)"/g)) {
        const target = relative(SRC, resolve(dirname(file), path));
        const top = target.split("/")[0];
        if (!mayImport.includes(top) && !mayImport.includes(`${top}.ts`)) climbing.push(`${relative(SRC, file)} -> ${target}`);
      }
    }
    expect(climbing).toEqual([]);
  });
});
