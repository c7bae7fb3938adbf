// The search window: created once, then only moved to the main window's monitor and shown.
import { emitTo, getWindow, invoke, type ShellWindow } from "../shell";
import { createWindow, getCurrentPlatform, inferCoordsFromPosition } from "../lib/window";
import { isFreshInstallSession } from "../lib/fresh-install";
import { logger } from "../lib/logger";

export const SEARCH_LABEL = "search";
export const SEARCH_WIDTH = 680;
export const SEARCH_HEIGHT = 580;

async function exists(label: string): Promise<boolean> {
  return getWindow(label)
    .isVisible()
    .then(() => true)
    .catch(() => false);
}

export async function createSearchWindow(): Promise<ShellWindow | undefined> {
  const fresh = isFreshInstallSession();
  if (await exists(SEARCH_LABEL)) {
    const window = getWindow(SEARCH_LABEL);
    const position = await inferCoordsFromPosition("center", SEARCH_WIDTH, SEARCH_HEIGHT, { x: 0, y: 0 });
    await window.setPosition(position);
    if (fresh) await emitTo(SEARCH_LABEL, "search-fresh-install");
    await window.show();
    await window.setFocus();
    return window;
  }
  const windows = getCurrentPlatform() === "win";
  const mac = getCurrentPlatform() === "mac";
  return createWindow({
    label: SEARCH_LABEL,
    url: fresh ? "index.html?page=search&freshInstall=true" : "index.html?page=search",
    width: SEARCH_WIDTH,
    height: SEARCH_HEIGHT,
    position: "center",
    title: "",
    transparent: !windows,
    shadow: true,
    decorations: false,
    resizable: false,
    minimizable: false,
    maximizable: false,
    closable: true,
    alwaysOnTop: true,
    skipTaskbar: true,
    visible: !mac,
    onCreated: (created) => {
      invoke("convert_search_window_to_panel")
        .catch((error: unknown) => logger.error(`Failed to convert search window to panel: ${String(error)}`))
        .finally(() => {
          const shown = mac ? created.show() : Promise.resolve();
          shown.then(() => created.setFocus()).catch((error: unknown) => console.error(error));
        });
    },
  });
}
