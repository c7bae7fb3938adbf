// Window helpers: creating, sizing and placing windows in logical pixels.
import { createWebviewWindow, invokeGetMonitorBoundsFromWindowBounds, type ShellWindow, type ShellWindowOptions } from "../shell";
import { logger } from "./logger";
import { Storage } from "./storage";

export type WindowPosition = "right" | "left" | "top-right" | "top-left" | "bottom-right" | "bottom-left" | "center";
export interface Padding {
  x: number;
  y: number;
}

export interface NewWindowOptions extends ShellWindowOptions {
  label: string;
  position?: WindowPosition;
  positionPadding?: Padding;
  onCreated?: (window: ShellWindow) => void;
  onDestroyed?: () => void;
  onError?: (error: unknown) => void;
}

const DEFAULTS = { width: 800, height: 600, x: 100, y: 100, positionPadding: { x: 10, y: 10 } };

export function getCurrentPlatform(platform: string = navigator.platform): "mac" | "win" | "unknown" {
  if (platform === "MacIntel") return "mac";
  if (platform === "Win32") return "win";
  return "unknown";
}

/** [x, y, width, height] of the main window's monitor, in logical pixels. */
export async function monitorBounds(): Promise<[number, number, number, number]> {
  const bounds = await invokeGetMonitorBoundsFromWindowBounds();
  if (!Array.isArray(bounds) || bounds.length < 4) throw new Error("No monitor found");
  return [bounds[0], bounds[1], bounds[2], bounds[3]];
}

export function coordsOnMonitor(
  bounds: [number, number, number, number],
  position: string,
  width: number,
  height: number,
  padding: Padding,
): { x: number; y: number } {
  const [offsetX, offsetY, screenWidth, screenHeight] = bounds;
  const right = offsetX + screenWidth - width - padding.x;
  const left = offsetX + padding.x;
  const middleY = offsetY + (screenHeight - height) / 2;
  const top = offsetY + padding.y;
  const bottom = offsetY + screenHeight - height - padding.y;
  switch (position) {
    case "right":
      return { x: right, y: middleY };
    case "left":
      return { x: left, y: middleY };
    case "top-right":
      return { x: right, y: top };
    case "top-left":
      return { x: left, y: top };
    case "bottom-right":
      return { x: right, y: bottom };
    case "bottom-left":
      return { x: left, y: bottom };
    case "center":
      return { x: offsetX + (screenWidth - width) / 2, y: middleY };
    default:
      throw new Error(`Invalid position: ${position}`);
  }
}

export async function inferCoordsFromPosition(position: string, width: number, height: number, padding: Padding) {
  return coordsOnMonitor(await monitorBounds(), position, width, height, padding);
}

export async function createWindow(options: NewWindowOptions): Promise<ShellWindow | undefined> {
  const { label, position, positionPadding, onCreated, onError, onDestroyed: _ignored, ...shellOptions } = {
    ...DEFAULTS,
    ...options,
  };
  void _ignored;
  let placed = shellOptions;
  if (position) {
    const { x, y } = await inferCoordsFromPosition(position, shellOptions.width, shellOptions.height, positionPadding);
    placed = { ...shellOptions, x, y };
  }
  let created: ShellWindow;
  try {
    created = await createWebviewWindow(label, placed);
  } catch (error) {
    onError?.(error);
    return undefined;
  }
  if (Storage.get("content-protection-enabled") === true) {
    await created.setContentProtected(true).catch((error: unknown) => console.error(error));
  }
  onCreated?.(created);
  return created;
}

export async function resizeWindow(window: ShellWindow, { width, height, position }: { width: number; height: number; position: { x: number; y: number } }) {
  try {
    await window.setSize({ width, height });
    await window.setPosition(position);
  } catch (error) {
    logger.error(`[window-mode] resizeWindow error: ${String(error)}`);
  }
}
