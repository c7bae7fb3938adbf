// One menu controller per main window: created at the first sync, rebuilt when the
// administrator flag changes, otherwise updated. Builds are asynchronous; `update` and
// `destroy` wait for the build, and a destroy during a build still takes down what it made.
import { isMainWindow } from "../shell";
import { getAppVersion } from "../lib/app-version";
import { buildAppMenu } from "./app-menu";
import { menuOs } from "./accelerators";
import { setLatestRuntime, type MenuRuntime } from "./menu-runtime";
import { createPreferencesSubmenu, isLaunchAtStartupEnabled } from "./preferences";
import { buildTrayMenu } from "./tray-menu";
import type { MenuActions, MenuController, MenuState, MenuStructure, NativeMenuHandle } from "./menu-types";

const NOTHING: MenuController = { update: async () => {}, destroy: async () => {} };

/** Builds the tray menu and the menu bar; a failure of one is printed and leaves it out. */
export function createMenus(actions: MenuActions, after: Promise<unknown> = Promise.resolve()): MenuController {
  if (!isMainWindow()) return NOTHING;
  let state: MenuState = { isRecording: actions.isRecording };
  let destroyed: Promise<void> | undefined;
  const build = async (): Promise<NativeMenuHandle[]> => {
    await after.catch(() => {});
    const version = await getAppVersion().catch(() => "");
    // Destroyed before it began: nothing to build.
    if (destroyed) return [];
    const context = { version, os: menuOs(), state: () => state };
    const launchAtStartup = await isLaunchAtStartupEnabled();
    // Each menu gets its own items: a check item remembers what it applied last.
    const made = await Promise.allSettled([
      (async () => buildTrayMenu(actions, { ...context, preferences: createPreferencesSubmenu(launchAtStartup) }))(),
      (async () => buildAppMenu(actions, { ...context, preferences: createPreferencesSubmenu(launchAtStartup) }))(),
    ]);
    const menus: NativeMenuHandle[] = [];
    for (const result of made) {
      if (result.status === "rejected") console.error(result.reason);
      else if (result.value) menus.push(result.value);
    }
    return menus;
  };
  const built = build();
  return {
    update: async (partial) => {
      const menus = await built;
      if (destroyed) return;
      state = { ...state, ...partial };
      await Promise.all(menus.map((menu) => menu.update(state)));
    },
    destroy: () => {
      destroyed ??= built.then(async (menus) => {
        await Promise.all(menus.map((menu) => menu.destroy()));
      });
      return destroyed;
    },
  };
}

let current: { structure: MenuStructure; controller: MenuController } | undefined;
// The last destroy: new menus are attached only after the old ones have gone.
let gone: Promise<unknown> = Promise.resolve();

export function syncMenus({ runtime, state, structure }: { runtime: MenuRuntime; state: MenuState; structure: MenuStructure }): Promise<void> {
  setLatestRuntime(runtime);
  if (!current || current.structure.includeDevelopmentMenu !== structure.includeDevelopmentMenu) {
    if (current) gone = current.controller.destroy();
    current = { structure, controller: createMenus({ ...state, ...structure }, gone) };
    // Settles when the new menus are built.
    return current.controller.update({});
  }
  return current.controller.update(state);
}

export function destroyMenusController(): Promise<void> {
  const old = current;
  current = undefined;
  if (!old) return Promise.resolve();
  const destroyed = old.controller.destroy();
  gone = destroyed;
  return destroyed;
}
