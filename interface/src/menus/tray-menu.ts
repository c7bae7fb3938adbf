// The tray icon's menu, and what the tray's own events do while it exists.
import { config } from "../config";
import {
  emitSearchPopupMenu,
  getTrayById,
  getWindow,
  invokeConfirmQuit,
  onShowTrayMenu,
  onTrayIconLeftClick,
  openUrl,
  type MenuEntryHandle,
  type TrayIcon,
  type UnlistenFn,
} from "../shell";
import { beforeSearchWindowOpens, createSearchWindow, openSearchWindowOnce, SEARCH_LABEL } from "../search/search-window";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { accelerators, type MenuOs } from "./accelerators";
import { developmentSubmenu } from "./development-menu";
import { installUpdate, TRAY_INSTALL_TEXTS } from "./install-update";
import { callRuntime } from "./menu-runtime";
import { renderMenu, separator, type MenuSpec, type RenderedMenu } from "./menu-spec";
import type { MenuActions, MenuState, NativeMenuHandle } from "./menu-types";

export const TRAY_ICON_ID = "murmurscope-tray-icon";

export interface MenuContext {
  version: string;
  os: MenuOs;
  preferences: MenuSpec;
  state: () => MenuState;
  entry: (key: string) => MenuEntryHandle | undefined;
}

export function trayMenuSpec(actions: Pick<MenuActions, "includeDevelopmentMenu" | "isRecording">, context: MenuContext): MenuSpec[] {
  const recording = actions.isRecording;
  return [
    context.preferences,
    separator,
    { kind: "item", text: `Version ${context.version}`, enabled: false },
    {
      kind: "item",
      key: "install",
      text: TRAY_INSTALL_TEXTS.idle,
      enabled: !recording,
      action: () => {
        const entry = context.entry("install");
        if (entry) void installUpdate(entry, TRAY_INSTALL_TEXTS, context.version, () => !context.state().isRecording);
      },
    },
    separator,
    { kind: "item", text: "Murmurscope Help", action: () => void openUrl(config.helpCenterUrl).catch(reportError) },
    { kind: "item", key: "signOut", text: "Sign Out", enabled: !recording, action: () => void callRuntime("logout") },
    separator,
    ...(actions.includeDevelopmentMenu ? [developmentSubmenu(), separator] : []),
    {
      kind: "item",
      text: "Quit",
      accelerator: accelerators(context.os).quit,
      action: () => void invokeConfirmQuit().catch(reportError),
    },
  ];
}

/** The tray's left click (the menu's first item on Linux), by where the main window is. */
export async function onTrayLeftClick(pathname: string = window.location.pathname): Promise<void> {
  const main = getWindow("main");
  if (pathname.startsWith("/auth") || pathname.startsWith("/onboarding")) {
    await main.show();
    await main.unminimize();
    await main.setFocus();
    return;
  }
  if (!pathname.startsWith("/recording")) await main.hide();
  callRuntime("logEvent", "search_opened", { trigger: "tray_click" });
  await createSearchWindow();
}

async function searchWindowFocused(): Promise<boolean | undefined> {
  try {
    return await getWindow(SEARCH_LABEL).isFocused();
  } catch {
    return undefined;
  }
}

// The search window can show before the tray menu is built (onboarding's end opens it before the
// main window's page goes home): its gear is heard from then on, and a click before the menu
// exists is answered once the menu is built, while the search window still has the focus.
export const HELD_REQUEST_MS = 10_000;
let listening = false;
let trayMenu: MenuEntryHandle | null = null;
let heldAt: number | undefined;

function popUpFailed(error: unknown): void {
  logger.error(`Failed to pop up the tray menu: ${String(error)}`);
  reportError(error);
}

function listenForTrayMenuRequests(): void {
  if (listening) return;
  listening = true;
  onShowTrayMenu(() => {
    if (trayMenu) {
      void popUpOverSearch(trayMenu).catch(popUpFailed);
      return;
    }
    logger.info("The tray menu was asked for before it was built: it opens once it is");
    heldAt = Date.now();
  }).catch((error: unknown) => {
    listening = false;
    reportError(error);
  });
}
beforeSearchWindowOpens(listenForTrayMenuRequests);

/** Forgets who listens and what was asked (tests start each case with a new bridge). */
export function resetTrayMenuRequests(): void {
  listening = false;
  trayMenu = null;
  heldAt = undefined;
}

async function answerHeldRequest(menu: MenuEntryHandle): Promise<void> {
  const asked = heldAt;
  heldAt = undefined;
  if (asked === undefined) return;
  const focused = await searchWindowFocused();
  if (Date.now() - asked < HELD_REQUEST_MS && focused === true) {
    await popUpOverSearch(menu);
    return;
  }
  logger.info("The tray menu asked for before it was built is not opened: the search window was left");
}

/** The tray menu as a pop-up over the search window, asked for by its footer. */
export async function popUpOverSearch(menu: MenuEntryHandle): Promise<void> {
  if ((await searchWindowFocused()) === undefined) return;
  await emitSearchPopupMenu({ open: true });
  try {
    await menu.popup(SEARCH_LABEL);
  } finally {
    await emitSearchPopupMenu({ open: false });
  }
  if ((await searchWindowFocused()) === false) await getWindow(SEARCH_LABEL).hide();
}

export async function buildTrayMenu(actions: MenuActions, context: Omit<MenuContext, "entry">): Promise<NativeMenuHandle | null> {
  let tray: TrayIcon | null = null;
  try {
    tray = await getTrayById(TRAY_ICON_ID);
  } catch (error) {
    console.error("Tray icon not found");
    reportError(error);
    return null;
  }
  // A desktop without a tray shows no icon: then there is no tray menu.
  if (!tray) return null;
  let rendered: RenderedMenu | undefined;
  rendered = await renderMenu(trayMenuSpec(actions, { ...context, entry: (key) => rendered?.entries.get(key) }));
  const built = rendered;
  await tray.setMenu(built.menu);
  const unlisten: UnlistenFn[] = [];
  const stop = async () => {
    unlisten.splice(0).forEach((fn) => fn());
    if (trayMenu === built.menu) trayMenu = null;
    await tray.setMenu(null).catch(reportError);
    await built.close();
  };
  try {
    unlisten.push(await onTrayIconLeftClick(() => void onTrayLeftClick().catch(reportError)));
  } catch (error) {
    await stop();
    throw error;
  }
  listenForTrayMenuRequests();
  trayMenu = built.menu;
  answerHeldRequest(built.menu).catch(popUpFailed);
  openSearchWindowOnce().catch(reportError);
  let recording = actions.isRecording;
  return {
    update: async (state) => {
      if (state.isRecording === recording) return;
      recording = state.isRecording;
      await Promise.all(["install", "signOut"].map((key) => built.entries.get(key)?.setEnabled(!recording)));
    },
    destroy: stop,
  };
}

