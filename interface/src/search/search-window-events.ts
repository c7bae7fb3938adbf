// The search window's own start-up and the one copy of its window state: it hides when it
// loses the focus (unless the tray menu is popped up over it), and in a fresh-install run that
// is when the coachmark shows.
import { getCurrentWindow, onFocusChanged, onReopenSearch, onSearchFreshInstall, onSearchPopupMenu, windowMessagesOf } from "../shell";
import { isFreshInstallPage, markFreshInstall } from "../lib/fresh-install";
import { logger } from "../lib/logger";
import { maybeShowTrayCoachmark } from "../coachmark/tray-coachmark";
import { SEARCH_AFTER_SIGN_IN } from "./search-window";

/** How long after a sign-in's showing a focus loss is taken for its browser settling. */
export const HAND_OFF_MS = 10_000;

let popupMenuOpen = false;
let signInShowing = false;
let handOffUntil = 0;
// Whether the user has worked in the window since it came forward for a sign-in.
let usedSinceShowing = false;

/** Whether the tray pop-up menu is open over the search window (it must not hide then). */
export function isPopupMenuOpen(): boolean {
  return popupMenuOpen;
}

/** Forgets the module's state (tests start each case afresh). */
export function resetSearchWindowEvents(): void {
  popupMenuOpen = false;
  signInShowing = false;
  handOffUntil = 0;
  usedSinceShowing = false;
}

// The window a sign-in brings forward comes while the browser that carried the sign-in is still
// at work (its next page, its own prompts) and may take the focus back: that loss is not the user
// leaving the launcher, so the window keeps its place and takes the focus again, once.
function keptForSignIn(): boolean {
  if (Date.now() >= handOffUntil) return false;
  handOffUntil = 0;
  logger.info("The search window lost the focus while a sign-in settled; it stays shown");
  getCurrentWindow()
    .setFocus()
    .catch((error: unknown) => logger.error(`Failed to focus the search window: ${String(error)}`));
  return true;
}

export function startSearchWindowEvents(): void {
  const report = (error: unknown) => console.error(error);
  onSearchPopupMenu((state) => (popupMenuOpen = state?.open === true)).catch(report);
  onSearchFreshInstall(() => markFreshInstall()).catch(report);
  // Made for a sign-in, the window may have had the focus before this page listened.
  if (new URLSearchParams(window.location.search).get("afterSignIn") === "true") {
    signInShowing = true;
    handOffUntil = Date.now() + HAND_OFF_MS;
  }
  windowMessagesOf(SEARCH_AFTER_SIGN_IN)(() => {
    signInShowing = true;
    usedSinceShowing = false;
  }).catch(report);
  // Once the user works in the window, a focus loss is theirs, also when the focus gain reaches
  // the page only after their first key (a busy machine).
  const used = () => {
    handOffUntil = 0;
    usedSinceShowing = true;
  };
  document.addEventListener("keydown", used, true);
  document.addEventListener("pointerdown", used, true);
  onReopenSearch(() => {
    const window = getCurrentWindow();
    window
      .show()
      .then(() => window.setFocus())
      .catch(report);
  }).catch(report);
  onFocusChanged((focused) => {
    if (focused) {
      if (signInShowing && !usedSinceShowing) handOffUntil = Date.now() + HAND_OFF_MS;
      signInShowing = false;
      return;
    }
    if (popupMenuOpen || keptForSignIn()) return;
    getCurrentWindow()
      .hide()
      .catch((error: unknown) => logger.error(`Failed to hide window: ${String(error)}`));
    void maybeShowTrayCoachmark(isFreshInstallPage());
  }).catch(report);
}
