// The hub's answers for the menus, the tray, window focus, dialogs, autostart, the opener,
// the permission and update commands and the coachmark, each call kept for the tests.
import { FakeMenus } from "../../tests/support/fake-menus";
import type { FakeNative } from "./fake-native";

export class ShellState {
  readonly menus = new FakeMenus();
  readonly focused = new Set<string>();
  readonly contentProtected = new Map<string, boolean>();
  readonly positions = new Map<string, { x: number; y: number }>();
  readonly dialogs: Array<Record<string, unknown>> = [];
  readonly openedPaths: string[] = [];
  autostart = false;
  permissions = { microphone: true, systemAudio: true };
  updateVersion: string | null = null;
}

export function installShellDefaults(native: FakeNative, shell: ShellState): void {
  const target = (args: Record<string, unknown>, label: string) => (typeof args.label === "string" ? args.label : label);
  native.answer("plugin:window|is_focused", (args, label) => shell.focused.has(target(args, label)));
  native.answer("plugin:window|get_all_windows", () => native.windowLabels());
  native.answer("plugin:window|set_content_protected", (args, label) => {
    shell.contentProtected.set(target(args, label), args.value === true);
  });
  native.answer("plugin:window|outer_position", (args, label) => shell.positions.get(target(args, label)) ?? { x: 0, y: 0 });
  native.answer("plugin:window|current_monitor", () => ({
    name: "fake",
    position: { x: 0, y: 0 },
    size: { width: 1920, height: 1080 },
    scaleFactor: 1,
  }));
  for (const op of ["unminimize", "minimize", "toggle_maximize", "set_fullscreen"]) native.answer(`plugin:window|${op}`, () => null);
  native.answer("plugin:path|resolve_directory", (args) => {
    const base = { AppLocalData: "/home/ada/.local/share/com.murmurscope.app", AppLog: "/home/ada/.local/share/com.murmurscope.app/logs" }[
      String(args.directory)
    ];
    return typeof args.path === "string" ? `${base}/${args.path}` : base;
  });
  native.answer("plugin:opener|open_path", (args) => {
    shell.openedPaths.push(String(args.path));
  });
  native.answer("plugin:dialog|message", (args) => {
    shell.dialogs.push(args);
  });
  native.answer("plugin:autostart|is_enabled", () => shell.autostart);
  native.answer("plugin:autostart|enable", () => {
    shell.autostart = true;
  });
  native.answer("plugin:autostart|disable", () => {
    shell.autostart = false;
  });
  native.answer("check_microphone_permission", () => shell.permissions.microphone);
  native.answer("check_system_audio_permission", () => shell.permissions.systemAudio);
  for (const cmd of [
    "request_microphone_permission",
    "request_system_audio_permission",
    "install_pending_update",
    "reveal_update_window",
    "dismiss_update_notification",
    "show_update_notification",
    "show_tray_coachmark",
    "confirm_quit",
    "convert_search_window_to_panel",
    "open_dev_tools",
  ]) {
    native.answer(cmd, () => null);
  }
  native.answer("check_for_updates_now", () => shell.updateVersion);
  native.answer("is_update_mandatory", () => false);
}
