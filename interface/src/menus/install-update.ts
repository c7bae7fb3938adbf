// The menus' "Install update": check now, install what was found, or say there is nothing.
import { invoke, type MenuEntryHandle } from "../shell";
import { reportError } from "../lib/reporting";

export interface InstallUpdateTexts {
  idle: string;
  checking: string;
  installing: string;
}

export const TRAY_INSTALL_TEXTS: InstallUpdateTexts = {
  idle: "Install Update",
  checking: "Checking for update...",
  installing: "Installing update...",
};

export const APP_MENU_INSTALL_TEXTS: InstallUpdateTexts = {
  idle: "Install update",
  checking: "Checking for update\u2026",
  installing: "Installing update\u2026",
};

export function showMessage(message: string, title: string): Promise<void> {
  return invoke("plugin:dialog|message", { message, title, kind: "info" });
}

/** Runs one check; the item ends with its idle text, enabled as `enabledAfter` says then. */
export async function installUpdate(entry: MenuEntryHandle, texts: InstallUpdateTexts, version: string, enabledAfter: () => boolean): Promise<void> {
  try {
    await entry.setText(texts.checking);
    await entry.setEnabled(false);
    const found = await invoke<string | null>("check_for_updates_now");
    if (found) {
      await entry.setText(texts.installing);
      await invoke("install_pending_update");
    } else {
      await showMessage(`You're already on the latest version of Murmurscope: ${version}`, "No update available");
    }
  } catch (error) {
    reportError(error);
  } finally {
    await entry.setText(texts.idle).catch(reportError);
    await entry.setEnabled(enabledAfter()).catch(reportError);
  }
}
