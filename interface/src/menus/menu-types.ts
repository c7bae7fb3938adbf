import type { MenuRuntime } from "./menu-runtime";

export interface MenuState {
  isRecording: boolean;
}

export interface MenuStructure {
  includeDevelopmentMenu: boolean;
}

export type MenuActions = MenuState & MenuStructure & { runtime?: MenuRuntime };

/** One built menu: `update` takes the merged state. */
export interface NativeMenuHandle {
  update(state: MenuState): Promise<void>;
  destroy(): Promise<void>;
}

export interface MenuController {
  update(state: Partial<MenuState>): Promise<void>;
  destroy(): Promise<void>;
}
