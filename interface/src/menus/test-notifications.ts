// The development menu's test cards and calendar events. The calendar monitor and the card
// window belong to the main window's frame, which hands in how to reach them.
import type { MeetingNotificationOptions } from "../meetings/notification";
import type { TestMeetingOptions } from "./menu-runtime";

export const TEST_MEET_ADDRESS = "https://meet.google.com";

// The calendar monitor's event record, with the fields only test events carry.
export type TestCalendarEvent = {
  id: string;
  name: string;
  start: string;
  end: string;
  platform_name: string;
  url: string;
  is_blocked_from_capture: boolean;
  is_recurring: boolean;
  recording_type: string;
  scheduled_to_record: boolean;
};

interface UpcomingEvent {
  id: string;
  name?: string;
  url?: string;
  platform_name?: string;
  start: string;
  end: string;
  calendar_event_recap?: { content?: string[]; source_meeting_name?: string; source_meeting_date?: string } | null;
}

export interface TestNotificationDeps {
  now: () => number;
  random: () => number;
  addTestEvents: (events: TestCalendarEvent[]) => void;
  createMeetingDetectedNotification: (platform: string, options: MeetingNotificationOptions) => unknown;
  fetchCalendarEvents: (span: { from: string; to: string }) => Promise<UpcomingEvent[]>;
  platformFromName: (name: string) => string;
}

export const FALLBACK_RECAP = [
  "This is a test recap that is just a little bit longer than the others",
  "This is a test recap that is medium in length",
  "This is a short test recap",
];
export const TEST_RECAP_SOURCE = "Previous test meeting";

const MINUTE = 60_000;

/** One minute after the next whole minute (a whole minute counts as the next). */
export function testEventTimes(now: number): { start: string; end: string } {
  const start = Math.ceil(now / MINUTE) * MINUTE + MINUTE;
  return { start: new Date(start).toISOString(), end: new Date(start + MINUTE).toISOString() };
}

function testEvent(id: string, name: string, path: string, now: number): TestCalendarEvent {
  const { start, end } = testEventTimes(now);
  return {
    id,
    name,
    start,
    end,
    platform_name: "Google Meet",
    url: `${TEST_MEET_ADDRESS}${path}`,
    is_blocked_from_capture: false,
    is_recurring: false,
    recording_type: "manual",
    scheduled_to_record: false,
  };
}

export function createTestNotifications(deps: TestNotificationDeps) {
  const n = () => Math.floor(deps.random() * 1_000_000);
  return {
    createTestCalendarNotification: () => {
      const id = n();
      deps.addTestEvents([testEvent(`test-event-${id}`, "Debug Meeting - Starting Soon", `/test-debug-${id}`, deps.now())]);
    },
    createOverlappingTestCalendarNotifications: (count: number) => {
      const events = Array.from({ length: count }, (_, i) =>
        testEvent(`test-event-${i + 1}`, `Debug Meeting - Starting Soon ${i + 1}`, "/test-debug-123", deps.now()),
      );
      deps.addTestEvents(events);
    },
    createTestMeetingDetectedNotification: (platform: string, options: TestMeetingOptions = {}) => {
      const id = n();
      return deps.createMeetingDetectedNotification(platform, {
        id: `test-meeting-${id}`,
        appName: options.appName ?? "Google Chrome",
        meetingURL: options.meetingURL ?? `${TEST_MEET_ADDRESS}/test-debug-${id}`,
        title: options.title ?? `Meeting ${id}`,
      });
    },
    createTestCalendarNotificationWithRecap: async (): Promise<unknown> => {
      try {
        const now = deps.now();
        const events = await deps.fetchCalendarEvents({
          from: new Date(now).toISOString(),
          to: new Date(now + 24 * 60 * MINUTE).toISOString(),
        });
        const event = events[0];
        if (!event) {
          console.warn("No upcoming calendar events found");
          return null;
        }
        const recap = event.calendar_event_recap;
        const lines = recap?.content?.length ? recap.content : FALLBACK_RECAP;
        return (
          (await deps.createMeetingDetectedNotification(deps.platformFromName(event.platform_name ?? ""), {
            id: event.id,
            appName: event.platform_name,
            meetingURL: event.url,
            title: event.name,
            startTime: Date.parse(event.start),
            endTime: Date.parse(event.end),
            recap: lines,
            recapSourceName: recap?.source_meeting_name ?? TEST_RECAP_SOURCE,
            recapSourceDate: recap?.source_meeting_date ?? new Date(now - 7 * 24 * 60 * MINUTE).toISOString(),
          })) ?? true
        );
      } catch (error) {
        console.error(error);
        return null;
      }
    },
  };
}
