// The search window: created once, then placed, shown and focused again on every call.
import { emitSearchFreshInstall, getWindow, invokeConvertSearchWindowToPanel, sendMessageToWindow, type ShellWindow } from "../shell";
import { isFreshInstallSession } from "../lib/fresh-install";
import { logger } from "../lib/logger";
import { listenForTrayMenuRequests } from "./tray-menu-requests";
import { withTimeout } from "../lib/page-helpers";
import { createWindow, getCurrentPlatform, inferCoordsFromPosition } from "../lib/window";

export const SEARCH_LABEL = "search";
export const SEARCH_WIDTH = 680;
export const SEARCH_HEIGHT = 580;
/** Tells the search window that its next showing is the one a sign-in asks for. */
export const SEARCH_AFTER_SIGN_IN = "search-after-sign-in";

export interface SearchOpening {
  afterSignIn?: boolean;
}

let created: ShellWindow | undefined;
let pending: Promise<ShellWindow | undefined> | undefined;

/** Forgets the window this page made (tests start each case afresh). */
export function forgetSearchWindow(): void {
  created = undefined;
  pending = undefined;
}

async function searchWindowExists(): Promise<boolean> {
  try {
    await getWindow(SEARCH_LABEL).isVisible();
    return true;
  } catch {
    return false;
  }
}

async function openSearchWindow({ afterSignIn = false }: SearchOpening): Promise<ShellWindow | undefined> {
  // What its page asks of the main window must be heard by then.
  listenForTrayMenuRequests();
  const fresh = isFreshInstallSession();
  if (created || (await searchWindowExists())) {
    const window = getWindow(SEARCH_LABEL);
    const { x, y } = await inferCoordsFromPosition("center", SEARCH_WIDTH, SEARCH_HEIGHT, { x: 0, y: 0 });
    await window.setPosition({ x, y });
    if (fresh) await emitSearchFreshInstall(SEARCH_LABEL);
    if (afterSignIn) await sendMessageToWindow(SEARCH_LABEL, { type: SEARCH_AFTER_SIGN_IN });
    await window.show();
    await window.setFocus();
    return window;
  }
  // Linux takes the Windows forms: a transparent window needs a compositor.
  const mac = getCurrentPlatform() === "mac";
  let failure: unknown;
  const window = await createWindow({
    label: SEARCH_LABEL,
    url: `index.html?page=search${fresh ? "&freshInstall=true" : ""}${afterSignIn ? "&afterSignIn=true" : ""}`,
    width: SEARCH_WIDTH,
    height: SEARCH_HEIGHT,
    position: "center",
    title: "",
    transparent: mac,
    shadow: true,
    decorations: false,
    resizable: false,
    minimizable: false,
    maximizable: false,
    closable: true,
    alwaysOnTop: true,
    skipTaskbar: true,
    visible: !mac,
    onError: (error) => (failure = error),
  });
  if (!window) throw failure ?? new Error("Failed to create the search window");
  created = window;
  await invokeConvertSearchWindowToPanel().catch((error: unknown) =>
    logger.error(`Failed to convert search window to panel: ${String(error)}`),
  );
  if (mac) await window.show();
  await window.setFocus();
  return window;
}

/**
 * Opens the search window when the run has none yet, so that the user sees that the program
 * runs; one that exists stays as the user left it (a window put away must not come back by itself).
 */
export async function openSearchWindowOnce(): Promise<void> {
  if (pending) {
    await pending;
    return;
  }
  if (created || (await searchWindowExists())) return;
  await createSearchWindow();
}

/** How long a hiding waits for an opening in flight. */
export const OPENING_WAIT_MS = 5_000;

/** Hides the search window once an opening in flight has ended: one that ended later would show it again. */
export async function hideSearchWindow(): Promise<void> {
  if (pending) {
    await withTimeout(pending, OPENING_WAIT_MS, "The search window's opening").catch((error: unknown) =>
      logger.warn(`Hiding the search window without its opening: ${String(error)}`),
    );
  }
  await getWindow(SEARCH_LABEL).hide();
}

/** Opens the search window; calls that overlap share one opening, so it is made once. */
export function createSearchWindow(opening: SearchOpening = {}): Promise<ShellWindow | undefined> {
  pending ??= openSearchWindow(opening).finally(() => (pending = undefined));
  return pending;
}
