// The search window's own start-up and the one copy of its window state: it hides when it
// loses the focus (unless the tray menu is popped up over it), and in a fresh-install run that
// is when the coachmark shows.
import { getCurrentWindow, onFocusChanged, onReopenSearch, onSearchFreshInstall, onSearchPopupMenu } from "../shell";
import { isFreshInstallPage, markFreshInstall } from "../lib/fresh-install";
import { logger } from "../lib/logger";
import { maybeShowTrayCoachmark } from "../coachmark/tray-coachmark";

let popupMenuOpen = false;

/** Whether the tray pop-up menu is open over the search window (it must not hide then). */
export function isPopupMenuOpen(): boolean {
  return popupMenuOpen;
}

export function startSearchWindowEvents(): void {
  const report = (error: unknown) => console.error(error);
  onSearchPopupMenu((state) => (popupMenuOpen = state?.open === true)).catch(report);
  onSearchFreshInstall(() => markFreshInstall()).catch(report);
  onReopenSearch(() => {
    const window = getCurrentWindow();
    window
      .show()
      .then(() => window.setFocus())
      .catch(report);
  }).catch(report);
  onFocusChanged((focused) => {
    if (focused || popupMenuOpen) return;
    getCurrentWindow()
      .hide()
      .catch((error: unknown) => logger.error(`Failed to hide window: ${String(error)}`));
    void maybeShowTrayCoachmark(isFreshInstallPage());
  }).catch(report);
}
