// The application's menu bar (Windows forms; the macOS forms when the page says "mac").
import { config } from "../config";
import { createMenuEntry, getCurrentWindow, getWindow, invokeConfirmQuit, openUrl, type MenuEntryHandle } from "../shell";
import { createSearchWindow } from "../search/search-window";
import { reportError } from "../lib/reporting";
import { accelerators } from "./accelerators";
import { APP_MENU_INSTALL_TEXTS, installUpdate } from "./install-update";
import { callRuntime } from "./menu-runtime";
import { renderMenu, separator, type MenuSpec, type RenderedMenu } from "./menu-spec";
import type { MenuContext } from "./tray-menu";
import type { MenuActions, NativeMenuHandle } from "./menu-types";

const CAPTURE_TEXT = { idle: "New Capture", recording: "Open Capture" };

async function showMain(): Promise<void> {
  const main = getWindow("main");
  await main.show();
  await main.unminimize();
  await main.setFocus();
}

const run = (work: () => Promise<unknown> | unknown) => () => {
  void Promise.resolve()
    .then(work)
    .catch(reportError);
};

export function appMenuSpec(actions: Pick<MenuActions, "isRecording">, context: MenuContext & { mainVisible: boolean }): MenuSpec[] {
  const keys = accelerators(context.os);
  const mac = context.os === "mac";
  const capture: MenuSpec = {
    kind: "item",
    key: "capture",
    text: actions.isRecording ? CAPTURE_TEXT.recording : CAPTURE_TEXT.idle,
    ...(actions.isRecording ? {} : { accelerator: keys.capture }),
    action: run(() => (context.state().isRecording ? showMain() : callRuntime("startRecording", { source: "menu_bar" }))),
  };
  const search: MenuSpec = {
    kind: "item",
    text: "Search...",
    accelerator: keys.search,
    action: run(() => {
      callRuntime("logEvent", "search_opened", { trigger: "app_menu" });
      return createSearchWindow();
    }),
  };
  const signOut: MenuSpec = { kind: "item", text: "Sign Out", action: run(() => callRuntime("logout")) };
  const close: MenuSpec = {
    kind: "item",
    text: "Close",
    accelerator: keys.close,
    enabled: context.mainVisible,
    action: run(() => getCurrentWindow().hide()),
  };
  const version: MenuSpec = { kind: "item", text: `Version ${context.version}`, enabled: false };
  const install: MenuSpec = {
    kind: "item",
    key: "install",
    text: APP_MENU_INSTALL_TEXTS.idle,
    action: () => {
      const entry = context.entry("install");
      if (entry) void installUpdate(entry, APP_MENU_INSTALL_TEXTS, context.version, () => true);
    },
  };
  const about: MenuSpec = { kind: "predefined", item: { About: { name: "Murmurscope", version: context.version } } };
  const help: MenuSpec = { kind: "item", text: "Help Center", action: run(() => openUrl(config.helpCenterUrl)) };
  const quit: MenuSpec = { kind: "item", text: "Quit Murmurscope", accelerator: keys.quit, action: run(() => invokeConfirmQuit()) };
  const edit: MenuSpec = {
    kind: "submenu",
    text: "Edit",
    items: [
      { kind: "predefined", item: "Undo" },
      { kind: "predefined", item: "Redo" },
      separator,
      { kind: "predefined", item: "Copy" },
      { kind: "predefined", item: "Cut" },
      { kind: "predefined", item: "Paste" },
      { kind: "predefined", item: "SelectAll" },
    ],
  };
  const windowMenu: MenuSpec = {
    kind: "submenu",
    text: "Window",
    items: [
      { kind: "item", text: "Minimize", accelerator: keys.minimize, action: run(() => getCurrentWindow().minimize()) },
      { kind: "item", text: "Zoom", action: run(() => getCurrentWindow().toggleMaximize()) },
      { kind: "item", text: "Enter Full Screen", action: run(() => getCurrentWindow().setFullscreen(true)) },
    ],
  };
  if (mac) {
    return [
      {
        kind: "submenu",
        text: "Murmurscope",
        items: [
          about,
          separator,
          version,
          install,
          separator,
          context.preferences,
          separator,
          { kind: "predefined", item: "Services" },
          separator,
          { kind: "predefined", item: "Hide" },
          { kind: "predefined", item: "HideOthers" },
          { kind: "predefined", item: "ShowAll" },
          separator,
          signOut,
          separator,
          quit,
        ],
      },
      { kind: "submenu", text: "File", items: [capture, search, separator, close] },
      edit,
      windowMenu,
      { kind: "submenu", text: "Help", items: [help] },
    ];
  }
  return [
    { kind: "submenu", text: "File", items: [capture, search, separator, context.preferences, separator, signOut, close, quit] },
    edit,
    windowMenu,
    { kind: "submenu", text: "Help", items: [help, separator, about, version, install] },
  ];
}

export async function buildAppMenu(actions: MenuActions, context: Omit<MenuContext, "entry">): Promise<NativeMenuHandle> {
  const mainVisible = await getCurrentWindow()
    .isVisible()
    .catch(() => false);
  let rendered: RenderedMenu | undefined;
  rendered = await renderMenu(appMenuSpec(actions, { ...context, mainVisible, entry: (key) => rendered?.entries.get(key) }));
  const built = rendered;
  await built.menu.setAsAppMenu();
  let recording = actions.isRecording;
  return {
    update: async (state) => {
      if (state.isRecording === recording) return;
      recording = state.isRecording;
      await built.entries.get("capture")?.setText(recording ? CAPTURE_TEXT.recording : CAPTURE_TEXT.idle);
    },
    // An empty menu bar in its place: the old entries' actions can no longer run.
    destroy: async () => {
      let empty: MenuEntryHandle | undefined;
      try {
        empty = await createMenuEntry("Menu");
        await empty.setAsAppMenu();
      } catch (error) {
        reportError(error);
      }
      await built.close();
    },
  };
}
