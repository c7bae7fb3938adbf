import { meetingIdToLabel } from "../meetings/platforms";

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** "{platform label, else Meeting} at {HH:MM}" in local time, of `startTime` or now. */
export function createTitle(meetingType?: string | null, startTime?: string): string {
  const time = startTime ? new Date(startTime) : new Date();
  return `${meetingIdToLabel(meetingType) ?? "Meeting"} at ${twoDigits(time.getHours())}:${twoDigits(time.getMinutes())}`;
}
