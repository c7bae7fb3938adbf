// The tray icon's menu, and what the tray's own events do while it exists.
import { config } from "../config";
import {
  emitSearchPopupMenu,
  getTrayById,
  getWindow,
  invokeConfirmQuit,
  onTrayIconLeftClick,
  openUrl,
  type MenuEntryHandle,
  type TrayIcon,
  type UnlistenFn,
} from "../shell";
import { createSearchWindow, openSearchWindowOnce, SEARCH_LABEL } from "../search/search-window";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { accelerators, type MenuOs } from "./accelerators";
import { developmentSubmenu } from "./development-menu";
import { installUpdate, TRAY_INSTALL_TEXTS } from "./install-update";
import { callRuntime } from "./menu-runtime";
import { renderMenu, separator, type MenuSpec, type RenderedMenu } from "./menu-spec";
import { answerTrayMenuRequests, listenForTrayMenuRequests, stopAnsweringTrayMenuRequests, type TrayMenuOpener } from "../search/tray-menu-requests";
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

/** How long an ask of the gear made before the tray menu existed is still answered. */
export const HELD_REQUEST_MS = 10_000;

// An ask held until the menu was built is answered only while the search window still has the
// focus: no menu over a window the user left.
function openerFor(menu: MenuEntryHandle): TrayMenuOpener {
  return async (heldSince) => {
    if (heldSince === undefined) return popUpOverSearch(menu);
    const focused = await searchWindowFocused();
    if (Date.now() - heldSince < HELD_REQUEST_MS && focused === true) return popUpOverSearch(menu);
    logger.info("The tray menu asked for before it was built is not opened: the search window was left");
  };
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
  const opener = openerFor(built.menu);
  const stop = async () => {
    unlisten.splice(0).forEach((fn) => fn());
    stopAnsweringTrayMenuRequests(opener);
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
  answerTrayMenuRequests(opener);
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

