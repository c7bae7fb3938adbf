// The shell's menu model as a fake: entries by resource id, the tray icon's menu, the menu bar
// and pop-ups, answered like the menu and tray commands; a choice is the id that the shell
// would send to the page as "shell://menu-event".
export interface FakeEntry {
  rid: number;
  kind: string;
  id: string;
  text: string;
  enabled: boolean;
  checked: boolean;
  accelerator?: string;
  item?: unknown;
  items: number[];
}

export type Outline = Array<string | [string, Outline]>;

export const TRAY_RID = 9000;

export class FakeMenus {
  readonly entries = new Map<number, FakeEntry>();
  trayMenu: number | null = null;
  appMenu: number | null = null;
  popups: number[] = [];
  trayPresent = true;
  /** Ends the pop-up that is open; set while one is. */
  closePopup: (() => void) | null = null;
  private nextRid = 1;

  /** The answer to `cmd`, or undefined when it is not a menu or tray command. */
  handle(cmd: string, args: Record<string, any>): { value: unknown } | { error: string } | Promise<{ value: unknown }> | undefined {
    const entry = (): FakeEntry => {
      const found = this.entries.get(Number(args.rid));
      if (!found) throw new Error(`no menu resource ${String(args.rid)}`);
      return found;
    };
    const ok = (value: unknown = null) => ({ value });
    try {
      switch (cmd) {
        case "plugin:menu|new": {
          const options = args.options ?? {};
          const rid = this.nextRid++;
          const made: FakeEntry = {
            rid,
            kind: String(args.kind),
            id: String(options.id ?? ""),
            text: String(options.text ?? (typeof options.item === "string" ? options.item : "")),
            enabled: options.enabled ?? true,
            checked: options.checked ?? false,
            accelerator: options.accelerator,
            item: options.item,
            items: (options.items ?? []).map((ref: unknown) => (Array.isArray(ref) ? Number(ref[0]) : Number(ref))),
          };
          this.entries.set(rid, made);
          return ok([rid, made.id]);
        }
        case "plugin:menu|set_text":
          entry().text = String(args.text);
          return ok();
        case "plugin:menu|set_enabled":
          entry().enabled = Boolean(args.enabled);
          return ok();
        case "plugin:menu|set_checked":
          entry().checked = Boolean(args.checked);
          return ok();
        case "plugin:menu|is_checked":
          return ok(entry().checked);
        case "plugin:menu|set_accelerator":
          entry().accelerator = args.accelerator ?? undefined;
          return ok();
        case "plugin:menu|set_as_app_menu":
          this.appMenu = entry().rid;
          return ok();
        case "plugin:menu|popup": {
          this.popups.push(entry().rid);
          return new Promise((resolve) => {
            this.closePopup = () => {
              this.closePopup = null;
              resolve(ok());
            };
          });
        }
        case "plugin:resources|close":
          this.entries.delete(Number(args.rid));
          return ok();
        case "plugin:tray|get_by_id":
          return ok(this.trayPresent && args.id === "murmurscope-tray-icon" ? TRAY_RID : null);
        case "plugin:tray|set_menu":
          this.trayMenu = args.menu === null ? null : Number(Array.isArray(args.menu) ? args.menu[0] : args.menu);
          return ok();
        default:
          return undefined;
      }
    } catch (error) {
      return { error: String(error) };
    }
  }

  outline(rid: number | null): Outline {
    if (rid === null) return [];
    const menu = this.entries.get(rid);
    if (!menu) return [];
    return menu.items.map((child) => {
      const item = this.entries.get(child);
      if (!item) return "(closed)";
      if (item.kind === "Submenu") return [item.text, this.outline(item.rid)];
      if (item.kind === "Predefined" && item.item === "Separator") return "---";
      return item.text;
    });
  }

  /** The entry reached by texts from the top of `rid` ("Preferences", "Launch at Startup"). */
  find(rid: number | null, path: string[]): FakeEntry {
    let menu = rid === null ? undefined : this.entries.get(rid);
    let found: FakeEntry | undefined;
    for (const text of path) {
      found = menu?.items.map((child) => this.entries.get(child)).find((item) => item?.text === text);
      if (!found) throw new Error(`no menu entry "${text}" in ${JSON.stringify(this.outline(menu?.rid ?? null))}`);
      menu = found;
    }
    if (!found) throw new Error("an empty path");
    return found;
  }

  /** What the shell does on a click: a check item flips first; the id goes to the page. */
  click(rid: number | null, path: string[]): string {
    const item = this.find(rid, path);
    if (!item.enabled) throw new Error(`menu entry "${path.join(" > ")}" is disabled`);
    if (item.kind === "Check") item.checked = !item.checked;
    return item.id;
  }
}
