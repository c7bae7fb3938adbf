import { clock12Padded } from "../lib/time-format";
import { meetingIdToLabel } from "../meetings/platforms";

/** "{platform label, else Meeting} at {hh:mm AM}" in local time, of `startTime` or now. */
export function createTitle(meetingType?: string | null, startTime?: string): string {
  const time = startTime ? new Date(startTime) : new Date();
  return `${meetingIdToLabel(meetingType) ?? "Meeting"} at ${clock12Padded(time)}`;
}
