import { describe, expect, it } from "vitest";
import { calendarPlatform, eventsToOffer, formatISOWithOffset, notificationFor, type CalendarEvent } from "../../src/calendar/offer";

const T = Date.UTC(2026, 11, 16, 10, 0, 0);
const event = (id: string, startOffsetS: number, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  name: `Event ${id}`,
  start: new Date(T + startOffsetS * 1000).toISOString(),
  end: new Date(T + (startOffsetS + 1800) * 1000).toISOString(),
  url: "https://meet.example/abc",
  platform_name: "Google Meet",
  is_blocked_from_capture: false,
  ...extra,
});

describe("which calendar events are offered", () => {
  it.each<[string, CalendarEvent, string | null, boolean]>([
    ["starting in 60 s", event("a", 60), null, true],
    ["starting in 70 s", event("a", 70), null, true],
    ["starting in 71 s", event("a", 71), null, false],
    ["started a second ago", event("a", -1), null, false],
    ["blocked from capture", event("a", 30, { is_blocked_from_capture: true }), null, false],
    ["already offered", event("offered", 30), null, false],
    ["being captured", event("a", 30), "https://meet.example/abc", false],
    ["with a query beside the captured address", event("a", 30, { url: "https://meet.example/abc?x=1" }), "https://meet.example/abc", true],
    ["with an unreadable start", event("a", 30, { start: "soon" }), null, false],
  ])("an event %s: %s", (_name, candidate, initiator, offered) => {
    expect(eventsToOffer([candidate], T, new Set(["offered"]), initiator).map((e) => e.id)).toEqual(offered ? [candidate.id] : []);
  });

  it.each([
    ["Slack", "slack"],
    ["Slack Huddle", "google-meet"],
    ["Zoom", "zoom"],
    ["Microsoft Teams", "teams"],
    ["Webex", "google-meet"],
  ])("maps the calendar platform %s to %s", (name, id) => {
    expect(calendarPlatform(name)).toBe(id);
  });

  it("raises the card with the event's times and recap", () => {
    const withRecap = event("r", 60, { calendar_event_recap: { content: ["Agreed on X"], source_meeting_name: "Weekly", source_meeting_date: "2026-12-09" } });
    expect(notificationFor(withRecap)).toEqual({
      id: "r",
      appName: "Google Meet",
      meetingURL: "https://meet.example/abc",
      title: "Event r",
      startTime: T + 60_000,
      endTime: T + 1_860_000,
      recap: ["Agreed on X"],
      recapSourceName: "Weekly",
      recapSourceDate: "2026-12-09",
    });
  });

  it("writes the fetch window in local time with its offset", () => {
    const text = formatISOWithOffset(new Date(T));
    expect(text).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
    expect(new Date(text).getTime()).toBe(T);
  });
});
