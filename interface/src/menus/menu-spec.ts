// Menus described as data, then made natively in one go. A key names an entry that is
// changed later (texts, enabled states); the description itself is what tests read.
import { createMenuEntry, type EntryOptions, type MenuEntryHandle, type PredefinedName } from "../shell";

export type MenuSpec =
  | { kind: "item"; key?: string; text: string; enabled?: boolean; accelerator?: string; action?: () => void }
  | { kind: "check"; key?: string; text: string; checked: boolean; enabled?: boolean; action: (entry: MenuEntryHandle) => void }
  | { kind: "submenu"; key?: string; text: string; items: MenuSpec[] }
  | { kind: "predefined"; item: PredefinedName | { About: { name: string; version: string } }; text?: string };

export const separator: MenuSpec = { kind: "predefined", item: "Separator" };

export interface RenderedMenu {
  menu: MenuEntryHandle;
  entries: Map<string, MenuEntryHandle>;
  /** Lets every entry go; their actions no longer run. */
  close(): Promise<void>;
}

export async function renderMenu(items: MenuSpec[]): Promise<RenderedMenu> {
  const made: MenuEntryHandle[] = [];
  const entries = new Map<string, MenuEntryHandle>();
  const close = async () => {
    await Promise.allSettled(made.map((entry) => entry.close()));
  };
  const make = async (spec: MenuSpec): Promise<MenuEntryHandle> => {
    let entry: MenuEntryHandle;
    switch (spec.kind) {
      case "item": {
        const options: EntryOptions = { text: spec.text, enabled: spec.enabled ?? true };
        if (spec.accelerator) options.accelerator = spec.accelerator;
        entry = await createMenuEntry("MenuItem", options, spec.action);
        break;
      }
      case "check": {
        let self: MenuEntryHandle | undefined;
        entry = await createMenuEntry("Check", { text: spec.text, enabled: spec.enabled ?? true, checked: spec.checked }, () => {
          if (self) spec.action(self);
        });
        self = entry;
        break;
      }
      case "submenu": {
        const children: MenuEntryHandle[] = [];
        for (const child of spec.items) children.push(await make(child));
        entry = await createMenuEntry("Submenu", { text: spec.text, items: children });
        break;
      }
      case "predefined":
        entry = await createMenuEntry("Predefined", spec.text === undefined ? { item: spec.item } : { item: spec.item, text: spec.text });
        break;
    }
    made.push(entry);
    if ("key" in spec && spec.key) entries.set(spec.key, entry);
    return entry;
  };
  try {
    const children: MenuEntryHandle[] = [];
    for (const spec of items) children.push(await make(spec));
    const menu = await createMenuEntry("Menu", { items: children });
    made.push(menu);
    return { menu, entries, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** The texts of a description, submenus as [text, [...]] and separators as "---". */
export type MenuOutline = Array<string | [string, MenuOutline]>;

export function outline(items: MenuSpec[]): MenuOutline {
  return items.map((spec) => {
    switch (spec.kind) {
      case "submenu":
        return [spec.text, outline(spec.items)];
      case "predefined":
        if (spec.item === "Separator") return "---";
        return typeof spec.item === "string" ? spec.item : `About ${spec.item.About.name}`;
      default:
        return spec.text;
    }
  });
}

/** The entry of a description with the text `text`, searched depth-first. */
export function findSpec(items: MenuSpec[], text: string): MenuSpec | undefined {
  for (const spec of items) {
    if ((spec.kind === "item" || spec.kind === "check" || spec.kind === "submenu") && spec.text === text) return spec;
    if (spec.kind === "submenu") {
      const found = findSpec(spec.items, text);
      if (found) return found;
    }
  }
  return undefined;
}
