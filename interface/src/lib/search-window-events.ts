// The search window's own start-up: it hides when it loses the focus (unless the tray menu
// is popped up over it), and in a fresh-install run that is when the coachmark shows.
import { getCurrentWindow, listen, onFocusChanged } from "../shell";
import { logger } from "./logger";
import { maybeShowTrayCoachmark } from "./tray-coachmark";

export function startSearchWindowEvents(search: string = window.location.search): void {
  let freshInstall = new URLSearchParams(search).get("freshInstall") === "true";
  let popupOpen = false;
  const report = (error: unknown) => console.error(error);
  listen<{ open?: boolean }>("search-popup-menu", (event) => (popupOpen = event.payload?.open === true)).catch(report);
  listen("search-fresh-install", () => (freshInstall = true)).catch(report);
  listen("reopen-search", () => {
    const window = getCurrentWindow();
    window
      .show()
      .then(() => window.setFocus())
      .catch(report);
  }).catch(report);
  onFocusChanged((focused) => {
    if (focused || popupOpen) return;
    getCurrentWindow()
      .hide()
      .catch((error: unknown) => logger.error(`Failed to hide window: ${String(error)}`));
    void maybeShowTrayCoachmark(freshInstall);
  }).catch(report);
}
