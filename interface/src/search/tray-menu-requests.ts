// The search window's gear asks the main window's page for the tray menu. The search window can
// show before that page has even loaded the code that builds the menu (onboarding's end opens it
// first), so the ask is heard from the search window's first opening on, and one made before the
// menu exists is held for it. This module stays small: onboarding's page loads it.
import { onShowTrayMenu } from "../shell";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";

/** Pops the built tray menu up; `heldSince` (ms) for an ask made before the menu existed. */
export type TrayMenuOpener = (heldSince?: number) => Promise<void>;

let listening = false;
let opener: TrayMenuOpener | null = null;
let heldAt: number | undefined;

function popUpFailed(error: unknown): void {
  logger.error(`Failed to pop up the tray menu: ${String(error)}`);
  reportError(error);
}

/** Listens for the gear's asks from now on, for the page's life (once; later calls do nothing). */
export function listenForTrayMenuRequests(): void {
  if (listening) return;
  listening = true;
  onShowTrayMenu(() => {
    if (opener) {
      opener().catch(popUpFailed);
      return;
    }
    logger.info("The tray menu was asked for before it was built: it opens once it is");
    heldAt = Date.now();
  }).catch((error: unknown) => {
    listening = false;
    reportError(error);
  });
}

/** The built menu answers the asks from now on, a held one first. */
export function answerTrayMenuRequests(open: TrayMenuOpener): void {
  opener = open;
  const asked = heldAt;
  heldAt = undefined;
  if (asked !== undefined) open(asked).catch(popUpFailed);
}

/** The menu `open` pops up has gone: asks are held again. */
export function stopAnsweringTrayMenuRequests(open: TrayMenuOpener): void {
  if (opener === open) opener = null;
}

/** Forgets who listens and what was asked (tests start each case with a new bridge). */
export function resetTrayMenuRequests(): void {
  listening = false;
  opener = null;
  heldAt = undefined;
}
