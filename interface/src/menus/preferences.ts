// The three preferences and their check items. Each item remembers the last value it applied
// and ignores a click that leaves it there; the tray and the application menu hold separate
// items, so one shows a change made in the other only when the menus are next built.
import { autostart, getAllWindowLabels, getWindow, osType, type MenuEntryHandle } from "../shell";
import { reportError } from "../lib/reporting";
import { Storage } from "../lib/storage";
import { callRuntime } from "./menu-runtime";
import type { MenuSpec } from "./menu-spec";

export const PREFERENCE_TEXTS = {
  autoCapture: "Capture Meetings Automatically",
  launchAtStartup: "Launch at Startup",
  hideWhileSharing: "Hide While Screen Sharing",
} as const;

/** X11 has no way to keep a window out of screen captures. */
export const CONTENT_PROTECTION_UNAVAILABLE = " (not available on Linux)";

export function contentProtectionSupported(): boolean {
  try {
    return osType() !== "linux";
  } catch {
    return true;
  }
}

export const isAutoCaptureEnabled = () => Storage.get("auto-capture-set") === true;
export const isContentProtectionEnabled = () => Storage.get("content-protection-enabled") === true;

export async function isLaunchAtStartupEnabled(): Promise<boolean> {
  try {
    return (await autostart.isEnabled()) === true;
  } catch {
    return false;
  }
}

/** Protects every window of the application, or lifts the protection. */
export async function setContentProtectedAllWindows(value: boolean): Promise<void> {
  const labels = await getAllWindowLabels();
  await Promise.all(labels.map((label) => getWindow(label).setContentProtected(value)));
}

function checkItem(text: string, checked: boolean, apply: (checked: boolean) => Promise<void>, enabled = true): MenuSpec {
  let applied = checked;
  return {
    kind: "check",
    text,
    checked,
    enabled,
    action: (entry: MenuEntryHandle) => {
      void (async () => {
        const value = await entry.isChecked();
        if (value === applied) return;
        applied = value;
        await apply(value);
      })().catch(reportError);
    },
  };
}

/** `launchAtStartup`: the autostart state, read once per build for both menus. */
export function createPreferencesSubmenu(launchAtStartup: boolean): MenuSpec {
  const protectionSupported = contentProtectionSupported();
  return {
    kind: "submenu",
    text: "Preferences",
    items: [
      checkItem(PREFERENCE_TEXTS.autoCapture, isAutoCaptureEnabled(), async (enabled) => {
        Storage.set("auto-capture-set", enabled);
        callRuntime("logEvent", "preference_changed", { preference: "auto_capture", enabled });
        await callRuntime("updateCurrentUser", { facets: { desktop_capture_setting: enabled } });
      }),
      checkItem(PREFERENCE_TEXTS.launchAtStartup, launchAtStartup, async (enabled) => {
        await (enabled ? autostart.enable() : autostart.disable());
        callRuntime("logEvent", "preference_changed", { preference: "launch_at_startup", enabled });
      }),
      checkItem(
        protectionSupported ? PREFERENCE_TEXTS.hideWhileSharing : PREFERENCE_TEXTS.hideWhileSharing + CONTENT_PROTECTION_UNAVAILABLE,
        isContentProtectionEnabled(),
        async (enabled) => {
          Storage.set("content-protection-enabled", enabled);
          await setContentProtectedAllWindows(enabled);
          callRuntime("logEvent", "preference_changed", { preference: "hide_while_screensharing", enabled });
        },
        protectionSupported,
      ),
    ],
  };
}
