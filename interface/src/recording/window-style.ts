// The main window as the recording widget: 316 x 280 expanded, 220 x 52 collapsed, at the
// top right of its monitor, undecorated and above other windows.
import { getCurrentWindow } from "../shell";
import { logger } from "../lib/logger";
import { Storage } from "../lib/storage";
import { inferCoordsFromPosition, monitorBounds } from "../lib/window";

export const RECORDING_WIDGET_WIDTH = 316;
export const RECORDING_WIDGET_HEIGHT = 280;
export const RECORDING_WIDGET_COLLAPSED_HEIGHT = 52;
export const RECORDING_WIDGET_COLLAPSED_WIDTH = 220;

export interface WindowStyleOptions {
  collapsed?: boolean;
  showDelayMs?: number;
  waitForPath?: string;
}

async function applyLayout(collapsed: boolean, width = RECORDING_WIDGET_WIDTH) {
  const window = getCurrentWindow();
  if (collapsed) {
    await window.setSizeConstraints({
      minWidth: RECORDING_WIDGET_COLLAPSED_WIDTH,
      maxWidth: RECORDING_WIDGET_COLLAPSED_WIDTH,
      minHeight: RECORDING_WIDGET_COLLAPSED_HEIGHT,
      maxHeight: RECORDING_WIDGET_COLLAPSED_HEIGHT,
    });
    await window.setSize({ width: RECORDING_WIDGET_COLLAPSED_WIDTH, height: RECORDING_WIDGET_COLLAPSED_HEIGHT });
    return { width: RECORDING_WIDGET_COLLAPSED_WIDTH, height: RECORDING_WIDGET_COLLAPSED_HEIGHT };
  }
  await window.setSizeConstraints({ minWidth: RECORDING_WIDGET_WIDTH, minHeight: RECORDING_WIDGET_COLLAPSED_HEIGHT, maxWidth: null, maxHeight: null });
  await window.setSize({ width, height: RECORDING_WIDGET_HEIGHT });
  return { width, height: RECORDING_WIDGET_HEIGHT };
}

async function waitForPath(path: string): Promise<void> {
  const deadline = Date.now() + 2000;
  while (window.location.pathname !== path && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 16));
  }
}

async function keepOnMonitor(width: number): Promise<void> {
  const current = getCurrentWindow();
  let bounds: [number, number, number, number];
  try {
    bounds = await monitorBounds();
  } catch {
    return;
  }
  const [offsetX, offsetY, screenWidth, screenHeight] = bounds;
  const scale = await current.scaleFactor();
  const position = await current.outerPosition();
  const x = Math.round(position.x / scale);
  const y = Math.round(position.y / scale);
  const clampedX = Math.max(offsetX, Math.min(x, offsetX + screenWidth - width));
  const clampedY = Math.max(offsetY, Math.min(y, offsetY + screenHeight - RECORDING_WIDGET_HEIGHT));
  if (clampedX !== x || clampedY !== y) await current.setPosition({ x: clampedX, y: clampedY });
}

// The widget's show waits a moment after its layout; a hide meanwhile (a start that failed at
// once) must not be undone by it.
let pendingShow: ReturnType<typeof setTimeout> | undefined;

/** Drops a show of the widget that has not happened yet. */
export function cancelPendingShow(): void {
  clearTimeout(pendingShow);
  pendingShow = undefined;
}

export async function updateWindowStyle(
  { collapsed, showDelayMs = 50, waitForPath: path }: WindowStyleOptions,
  navigationCallback?: () => unknown,
): Promise<void> {
  const current = getCurrentWindow();
  if (!navigationCallback) {
    if (collapsed === undefined) return;
    if (collapsed) {
      await applyLayout(true);
      return;
    }
    const scale = await current.scaleFactor();
    const outer = await current.outerSize();
    const width = Math.max(Math.round(outer.width / scale), RECORDING_WIDGET_WIDTH);
    await applyLayout(false, width);
    await keepOnMonitor(width);
    return;
  }
  const isCollapsed = collapsed ?? Storage.get("recording-widget-collapsed") === true;
  await current.hide();
  await navigationCallback();
  if (path) await waitForPath(path);
  await current.setVisibleOnAllWorkspaces(true);
  await current.setDecorations(false);
  await current.setResizable(true);
  await current.setAlwaysOnTop(true);
  const size = await applyLayout(isCollapsed);
  await current.setPosition(await inferCoordsFromPosition("top-right", size.width, size.height, { x: 14, y: 50 }));
  cancelPendingShow();
  pendingShow = setTimeout(() => {
    pendingShow = undefined;
    current
      .show()
      .then(() => current.setFocus())
      .catch((error: unknown) => logger.error(`[window-mode] failed to show/focus window: ${String(error)}`));
  }, showDelayMs);
}
