// The tray coachmark: shown once per installation, in the run that completed onboarding.
import { getWindow, invokeShowTrayCoachmark } from "../shell";
import { logger } from "../lib/logger";
import { Storage } from "../lib/storage";

export function coachmarkShown(): boolean {
  return Storage.get("tray-coachmark-shown") === true;
}

/** Shows the coachmark when this is a fresh install and it was never shown. */
export async function maybeShowTrayCoachmark(freshInstall: boolean): Promise<void> {
  if (!freshInstall || coachmarkShown()) return;
  // A shown card holds the corner the hint would cover: it waits for the next focus loss.
  if (await getWindow(MEETING_CARDS_LABEL).isVisible().catch(() => false)) return;
  try {
    await invokeShowTrayCoachmark();
    Storage.set("tray-coachmark-shown", true);
  } catch (error) {
    logger.error(`Failed to show tray coachmark: ${String(error)}`);
  }
}

export const TRAY_COACHMARK_LABEL = "tray-coachmark";
const MEETING_CARDS_LABEL = "meeting-detected";

/**
 * Hides the coachmark: the meeting cards share its top-right corner, and a card under the hint
 * could not be pressed. A coachmark that is not shown stays as it is.
 */
export async function hideTrayCoachmark(): Promise<void> {
  const window = getWindow(TRAY_COACHMARK_LABEL);
  if (await window.isVisible()) await window.hide();
}

export type ArrowDirection = "up" | "down";

/** Up, except off macOS when the window's top edge lies in the lower half of its screen. */
export function arrowDirection(platform: "mac" | "win" | "unknown", windowTop: number, screenHeight: number): ArrowDirection {
  if (platform === "mac") return "up";
  return windowTop > screenHeight / 2 ? "down" : "up";
}
