// Screenshots of windows compared with the reference PNGs in e2e/screenshots. Every page is
// drawn in one font the project installs (fonts-dejavu-core, served with the e2e build), without
// animations or caret, at a fixed date, locale and time zone, so each machine draws the same
// pixels. UPDATE_SCREENSHOTS=1 writes the references instead; a comparison that fails writes
// the actual image and a diff into e2e/screenshots-output.
import { existsSync } from "node:fs";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import type { BrowserContextOptions, Page } from "playwright-core";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import type { Harness } from "./harness";
import { APP_ORIGIN } from "./hosts";

export const REFERENCE_DIR = resolve(import.meta.dirname, "../screenshots");
export const OUTPUT_DIR = resolve(import.meta.dirname, "../screenshots-output");
/** Where the e2e build carries the font files (see global-setup). */
export const FONT_PATH = "/e2e-fonts";
export const FONT_FILES = { regular: "DejaVuSans.ttf", bold: "DejaVuSans-Bold.ttf" };
export const FONT_SOURCE_DIR = "/usr/share/fonts/truetype/dejavu";

/** A Tuesday afternoon; pages that show dates show them relative to it. */
export const SCREENSHOT_TIME = Date.parse("2026-03-10T14:00:00Z");
export const SCREENSHOT_CONTEXT: BrowserContextOptions = {
  locale: "en-US",
  timezoneId: "UTC",
  deviceScaleFactor: 1,
  colorScheme: "light",
  reducedMotion: "reduce",
};

// Per-pixel colour distance (pixelmatch's 0..1 scale) under which two pixels count as equal.
const PIXEL_THRESHOLD = 0.1;
// Tries to get two equal shots in a row before comparing: a page may still be drawing.
const STABLE_TRIES = 10;

const STYLE_ID = "e2e-screenshot-style";
const STYLE = `
@font-face { font-family: "E2E Sans"; src: url("${APP_ORIGIN}${FONT_PATH}/${FONT_FILES.regular}"); font-weight: 100 550; }
@font-face { font-family: "E2E Sans"; src: url("${APP_ORIGIN}${FONT_PATH}/${FONT_FILES.bold}"); font-weight: 551 1000; }
*, *::before, *::after, input, textarea, select, button {
  font-family: "E2E Sans" !important;
  animation: none !important;
  transition: none !important;
  caret-color: transparent !important;
}
`;

export const updating = () => process.env.UPDATE_SCREENSHOTS === "1";

/** The size the page last asked for its window, as the shell would make it. */
export function requestedSize(app: Harness, label: string): { width: number; height: number } | undefined {
  const call = app.native
    .callsOf("plugin:window|set_size")
    .filter((c) => c.args.label === label || (c.label === label && c.args.label === undefined))
    .at(-1);
  const value = call?.args.value as { width: number; height: number } | undefined;
  return value && { width: Math.round(value.width), height: Math.round(value.height) };
}

/**
 * The size the page asked for its window once it has stopped changing it (a window follows
 * what it draws); `fallback` for a page that asks for none.
 */
export async function settledSize(app: Harness, label: string, fallback: { width: number; height: number }) {
  let last = JSON.stringify(requestedSize(app, label));
  for (let i = 0; i < 20; i++) {
    await new Promise((done) => setTimeout(done, 250));
    const now = JSON.stringify(requestedSize(app, label));
    if (now === last) break;
    last = now;
  }
  return requestedSize(app, label) ?? fallback;
}

async function prepare(page: Page): Promise<void> {
  await page.evaluate(
    async ([id, css, family]) => {
      // Random ids (an error's event id) are drawn as zeros of the same length.
      const ids = /[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}/g;
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.nodeValue ?? "";
        const steady = text.replace(ids, (m) => m.replace(/[0-9a-f]/g, "0"));
        if (steady !== text) node.nodeValue = steady;
      }
      if (!document.getElementById(id)) {
        const style = document.createElement("style");
        style.id = id;
        style.textContent = css;
        document.head.append(style);
      }
      await Promise.all([document.fonts.load(`16px "${family}"`), document.fonts.load(`bold 16px "${family}"`)]);
      await document.fonts.ready;
    },
    [STYLE_ID, STYLE, "E2E Sans"] as const,
  );
}

async function stableShot(page: Page): Promise<Buffer> {
  let previous = await page.screenshot({ animations: "disabled", caret: "hide", scale: "css" });
  for (let i = 0; i < STABLE_TRIES; i++) {
    await page.waitForTimeout(100);
    const shot = await page.screenshot({ animations: "disabled", caret: "hide", scale: "css" });
    if (shot.equals(previous)) return shot;
    previous = shot;
  }
  throw new Error("the page kept changing: no two equal screenshots in a row");
}

/** Pixels that differ beyond the tolerance, with a diff image; or why the images cannot be compared. */
export function compareImages(expected: Buffer, actual: Buffer): { differing: number; diff: Buffer } | { mismatch: string } {
  const a = PNG.sync.read(expected);
  const b = PNG.sync.read(actual);
  if (a.width !== b.width || a.height !== b.height) return { mismatch: `size ${b.width}x${b.height}, the reference is ${a.width}x${a.height}` };
  const diff = new PNG({ width: a.width, height: a.height });
  const differing = pixelmatch(a.data, b.data, diff.data, a.width, a.height, { threshold: PIXEL_THRESHOLD });
  return { differing, diff: PNG.sync.write(diff) };
}

/**
 * Draws `page` at `size` (the window's requested size when not given) and compares it with the
 * reference `name`.png; throws naming the images to look at when they differ.
 */
export async function expectScreenshot(page: Page, name: string, size?: { width: number; height: number }): Promise<void> {
  if (size) await page.setViewportSize(size);
  await prepare(page);
  await checkAgainstReference(await stableShot(page), name);
}

/** Compares `actual` with the reference `name`.png in `dirs.reference` (or writes it, when updating). */
export async function checkAgainstReference(
  actual: Buffer,
  name: string,
  dirs = { reference: REFERENCE_DIR, output: OUTPUT_DIR },
): Promise<void> {
  const reference = join(dirs.reference, `${name}.png`);
  if (updating()) {
    await mkdir(dirs.reference, { recursive: true });
    await writeFile(reference, actual);
    return;
  }
  await mkdir(dirs.output, { recursive: true });
  const actualPath = join(dirs.output, `${name}.actual.png`);
  if (!existsSync(reference)) {
    await writeFile(actualPath, actual);
    throw new Error(`No reference screenshot ${reference} (UPDATE_SCREENSHOTS=1 writes it); this run's is ${actualPath}`);
  }
  const result = compareImages(await readFile(reference), actual);
  if ("mismatch" in result) {
    await writeFile(actualPath, actual);
    throw new Error(`Screenshot "${name}" differs from its reference: ${result.mismatch}; see ${actualPath}`);
  }
  if (result.differing > 0) {
    const diffPath = join(dirs.output, `${name}.diff.png`);
    await Promise.all([writeFile(actualPath, actual), writeFile(diffPath, result.diff)]);
    throw new Error(`Screenshot "${name}" differs from its reference in ${result.differing} pixel(s); see ${actualPath} and ${diffPath}`);
  }
}
