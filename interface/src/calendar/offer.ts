// Which calendar events get a card now: those starting within the next 70 s that are not
// blocked, not yet offered, not started and not the meeting being captured.
import { twoDigits } from "../lib/time-format";
import type { MeetingNotificationOptions } from "../meetings/notification";

export const NOTIFICATION_INTERVAL = 3000;
export const TIME_PADDING = 70_000;
export const FETCH_WINDOW = 15;
export const FETCH_INTERVAL = 900_000;

export interface CalendarEventRecap {
  content: string[];
  source_meeting_name?: string;
  source_meeting_date?: string;
}

export interface CalendarEvent {
  id: string;
  name: string;
  start: string;
  end: string;
  url: string;
  platform_name: string;
  is_blocked_from_capture: boolean;
  calendar_event_recap?: CalendarEventRecap | null;
  [field: string]: unknown;
}

const PLATFORMS: Record<string, string> = {
  "Google Meet": "google-meet",
  Zoom: "zoom",
  "Microsoft Teams": "teams",
  Slack: "slack",
};

export function calendarPlatform(name: string | null | undefined): string {
  return name && Object.hasOwn(PLATFORMS, name) ? PLATFORMS[name] : "google-meet";
}

export function eventsToOffer(
  events: readonly CalendarEvent[],
  now: number,
  offered: ReadonlySet<string>,
  currentInitiator: string | null | undefined,
): CalendarEvent[] {
  return events.filter((event) => {
    if (event.is_blocked_from_capture === true) return false;
    if (offered.has(event.id)) return false;
    const start = new Date(event.start).getTime();
    if (Number.isNaN(start) || start < now) return false;
    if (currentInitiator && currentInitiator === event.url) return false;
    return now >= start - TIME_PADDING;
  });
}

export function notificationFor(event: CalendarEvent): MeetingNotificationOptions {
  const recap = event.calendar_event_recap ?? undefined;
  return {
    id: event.id,
    appName: event.platform_name,
    meetingURL: event.url,
    title: event.name,
    startTime: new Date(event.start).getTime(),
    endTime: new Date(event.end).getTime(),
    recap: recap?.content,
    recapSourceName: recap?.source_meeting_name,
    recapSourceDate: recap?.source_meeting_date,
  };
}

/** ISO 8601 in local time with its offset, as the service reads the window's bounds. */
export function formatISOWithOffset(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? "+" : "-";
  const abs = Math.abs(offset);
  return (
    `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}` +
    `T${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}` +
    `${sign}${twoDigits(Math.floor(abs / 60))}:${twoDigits(abs % 60)}`
  );
}

export function fetchWindow(now: number): { from: string; to: string } {
  return { from: formatISOWithOffset(new Date(now)), to: formatISOWithOffset(new Date(now + FETCH_WINDOW * 60_000)) };
}
