// The menus' "Install update": check now, install what was found, or say there is nothing.
import { invokeCheckForUpdatesNow, invokeInstallPendingUpdate, showMessageDialog, type MenuEntryHandle } from "../shell";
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

/** Runs one check; the item ends with its idle text, enabled as `enabledAfter` says then. */
export async function installUpdate(entry: MenuEntryHandle, texts: InstallUpdateTexts, version: string, enabledAfter: () => boolean): Promise<void> {
  try {
    await entry.setText(texts.checking);
    await entry.setEnabled(false);
    const found = await invokeCheckForUpdatesNow();
    if (found) {
      await entry.setText(texts.installing);
      await invokeInstallPendingUpdate();
    } else {
      await showMessageDialog(`You're already on the latest version of Murmurscope: ${version}`, { title: "No update available", kind: "info" });
    }
  } catch (error) {
    reportError(error);
  } finally {
    await entry.setText(texts.idle).catch(reportError);
    await entry.setEnabled(enabledAfter()).catch(reportError);
  }
}
