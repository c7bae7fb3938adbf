// Menus, the tray icon's menu and the application menu over the shell's menu commands. A
// chosen entry reaches the window that made it as the event "shell://menu-event" {id}; every
// entry made here gets an id of its own, so that its action is found again.
import { invoke, listen } from "./bridge";

export const MENU_EVENT = "shell://menu-event";

export type MenuKind = "Menu" | "Submenu" | "MenuItem" | "Check" | "Predefined";
export type PredefinedName =
  | "Separator"
  | "Undo"
  | "Redo"
  | "Cut"
  | "Copy"
  | "Paste"
  | "SelectAll"
  | "Minimize"
  | "Maximize"
  | "Fullscreen"
  | "CloseWindow"
  | "Quit"
  | "Hide"
  | "HideOthers"
  | "ShowAll"
  | "Services";

export interface EntryOptions {
  text?: string;
  enabled?: boolean;
  accelerator?: string;
  checked?: boolean;
  item?: PredefinedName | { About: { name?: string; version?: string } | null };
  items?: MenuEntryHandle[];
}

const actions = new Map<string, () => void>();
let listening: Promise<unknown> | undefined;
// The bridge that listens: a page has one, but a test may put in another.
let listeningOn: unknown;
let nextId = 1;
const prefix = `m${Math.random().toString(36).slice(2, 8)}`;

function listenForChoices(): Promise<unknown> {
  if (listeningOn !== window.__MURMURSCOPE_BRIDGE__) {
    listening = undefined;
    listeningOn = window.__MURMURSCOPE_BRIDGE__;
  }
  listening ??= listen<{ id?: unknown }>(MENU_EVENT, (event) => {
    const id = event.payload?.id;
    if (typeof id === "string") actions.get(id)?.();
  }).catch((error: unknown) => {
    listening = undefined;
    throw error;
  });
  return listening;
}

export class MenuEntryHandle {
  constructor(
    readonly rid: number,
    readonly id: string,
    readonly kind: MenuKind,
  ) {}

  ref(): [number, MenuKind] {
    return [this.rid, this.kind];
  }
  setText(text: string): Promise<void> {
    return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text });
  }
  setEnabled(enabled: boolean): Promise<void> {
    return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled });
  }
  setAccelerator(accelerator: string | null): Promise<void> {
    return invoke("plugin:menu|set_accelerator", { rid: this.rid, kind: this.kind, accelerator });
  }
  isChecked(): Promise<boolean> {
    return invoke<boolean>("plugin:menu|is_checked", { rid: this.rid, kind: this.kind });
  }
  setChecked(checked: boolean): Promise<void> {
    return invoke("plugin:menu|set_checked", { rid: this.rid, kind: this.kind, checked });
  }
  /** Installs this menu as the application's menu bar. */
  setAsAppMenu(): Promise<void> {
    return invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
  }
  /** Shows this menu over the window `label` at the pointer; resolves when it has closed. */
  popup(label: string): Promise<void> {
    return invoke("plugin:menu|popup", { rid: this.rid, kind: this.kind, window: label });
  }
  /** Forgets the entry: its action no longer runs and the shell lets it go. */
  close(): Promise<void> {
    actions.delete(this.id);
    return invoke("plugin:resources|close", { rid: this.rid });
  }
}

/** Makes one menu entry; `action` runs when the user chooses it. */
export async function createMenuEntry(kind: MenuKind, options: EntryOptions = {}, action?: () => void): Promise<MenuEntryHandle> {
  const id = `${prefix}-${nextId++}`;
  if (action) {
    await listenForChoices();
    actions.set(id, action);
  }
  const { items, ...rest } = options;
  try {
    const answer = await invoke<[number, string]>("plugin:menu|new", {
      kind,
      options: { ...rest, id, ...(items ? { items: items.map((item) => item.ref()) } : {}) },
    });
    return new MenuEntryHandle(answer[0], id, kind);
  } catch (error) {
    actions.delete(id);
    throw error;
  }
}

/** The tray icon `id`, or null when there is none. */
export async function getTrayById(id: string): Promise<TrayIcon | null> {
  const rid = await invoke<number | null>("plugin:tray|get_by_id", { id });
  return typeof rid === "number" ? new TrayIcon(rid) : null;
}

export class TrayIcon {
  constructor(readonly rid: number) {}
  /** The menu the icon opens; null detaches it. */
  setMenu(menu: MenuEntryHandle | null): Promise<void> {
    return invoke("plugin:tray|set_menu", { rid: this.rid, menu: menu ? menu.ref() : null });
  }
}
