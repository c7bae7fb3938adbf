// The tray coachmark: shown once per installation, in the run that completed onboarding.
import { invokeShowTrayCoachmark } from "../shell";
import { logger } from "../lib/logger";
import { Storage } from "../lib/storage";

export function coachmarkShown(): boolean {
  return Storage.get("tray-coachmark-shown") === true;
}

/** Shows the coachmark when this is a fresh install and it was never shown. */
export async function maybeShowTrayCoachmark(freshInstall: boolean): Promise<void> {
  if (!freshInstall || coachmarkShown()) return;
  try {
    await invokeShowTrayCoachmark();
    Storage.set("tray-coachmark-shown", true);
  } catch (error) {
    logger.error(`Failed to show tray coachmark: ${String(error)}`);
  }
}

export type ArrowDirection = "up" | "down";

/** Up, except off macOS when the window's top edge lies in the lower half of its screen. */
export function arrowDirection(platform: "mac" | "win" | "unknown", windowTop: number, screenHeight: number): ArrowDirection {
  if (platform === "mac") return "up";
  return windowTop > screenHeight / 2 ? "down" : "up";
}
