// The comparison of screenshots with their references, on images made here.
import { existsSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PNG } from "pngjs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkAgainstReference } from "./support/screenshots";

/** A grey image of `width` x 4 with the given pixels changed. */
function image(width: number, changes: Array<[number, number, [number, number, number]]> = []): Buffer {
  const png = new PNG({ width, height: 4 });
  png.data.fill(128);
  for (let i = 3; i < png.data.length; i += 4) png.data[i] = 255;
  for (const [x, y, rgb] of changes) png.data.set(rgb, (y * width + x) * 4);
  return PNG.sync.write(png);
}

describe("the comparison with a reference screenshot", () => {
  let dirs: { reference: string; output: string };
  beforeEach(async () => {
    const root = await mkdtemp(join(tmpdir(), "murmurscope-screenshots-"));
    dirs = { reference: join(root, "reference"), output: join(root, "output") };
    vi.stubEnv("UPDATE_SCREENSHOTS", "1");
    await checkAgainstReference(image(4), "card", dirs);
    vi.stubEnv("UPDATE_SCREENSHOTS", "");
  });
  afterEach(async () => {
    vi.unstubAllEnvs();
    await rm(join(dirs.reference, ".."), { recursive: true, force: true });
  });

  it("passes an equal image and one within the per-pixel tolerance, and writes nothing", async () => {
    await checkAgainstReference(image(4), "card", dirs);
    await checkAgainstReference(image(4, [[1, 1, [132, 128, 128]]]), "card", dirs);
    expect(existsSync(dirs.output) && existsSync(join(dirs.output, "card.actual.png"))).toBe(false);
  });

  it("fails a changed pixel and leaves the actual image and a diff marking it", async () => {
    const actual = image(4, [[2, 3, [255, 0, 0]]]);
    await expect(checkAgainstReference(actual, "card", dirs)).rejects.toThrow(/differs from its reference in 1 pixel\(s\)/);
    expect((await readFile(join(dirs.output, "card.actual.png"))).equals(actual)).toBe(true);
    const diff = PNG.sync.read(await readFile(join(dirs.output, "card.diff.png")));
    expect([...diff.data.subarray((3 * 4 + 2) * 4, (3 * 4 + 2) * 4 + 3)]).toEqual([255, 0, 0]);
  });

  it("fails an image of another size, and one without a reference, naming what to do", async () => {
    await expect(checkAgainstReference(image(5), "card", dirs)).rejects.toThrow(/size 5x4, the reference is 4x4/);
    await expect(checkAgainstReference(image(4), "new-card", dirs)).rejects.toThrow(/No reference screenshot .*new-card\.png \(UPDATE_SCREENSHOTS=1 writes it\)/);
    expect(existsSync(join(dirs.output, "new-card.actual.png"))).toBe(true);
  });

  it("writes the reference instead when asked to update", async () => {
    vi.stubEnv("UPDATE_SCREENSHOTS", "1");
    await checkAgainstReference(image(5), "card", dirs);
    expect(PNG.sync.read(await readFile(join(dirs.reference, "card.png"))).width).toBe(5);
  });
});
