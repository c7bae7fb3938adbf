// Other windows raise a card by sending its data to the meeting-detected window.
import { useCallback } from "react";
import { hideTrayCoachmark } from "../coachmark/tray-coachmark";
import { addError } from "../hooks/useErrors";
import { logger } from "../lib/logger";
import { getWindow, sendWindowMessage } from "../shell";
import type { MeetingDetectedData } from "./cards";

export const MEETING_DETECTED_LABEL = "meeting-detected";

export type MeetingNotificationOptions = Omit<MeetingDetectedData, "type" | "platform">;

export async function createMeetingDetectedNotification(
  platform: string | null | undefined,
  options: MeetingNotificationOptions,
): Promise<void> {
  try {
    const window = getWindow(MEETING_DETECTED_LABEL);
    let visible: boolean;
    try {
      visible = await window.isVisible();
    } catch (error) {
      throw new Error("Meeting detected window not found", { cause: error });
    }
    await sendWindowMessage(MEETING_DETECTED_LABEL, {
      type: "message",
      payload: { type: "setMeetingDetectedData", platform, ...options },
    });
    // The cards take the coachmark's corner: it goes first, so that no card shows under it.
    await hideTrayCoachmark().catch((error: unknown) => logger.warn(`Failed to hide the tray coachmark: ${String(error)}`));
    await (visible ? window.setFocus() : window.show());
  } catch (error) {
    addError("Failed to create meeting detected notification", error, 0, false);
  }
}

export function useMeetingDetectedNotification() {
  return { createMeetingDetectedNotification: useCallback(createMeetingDetectedNotification, []) };
}
