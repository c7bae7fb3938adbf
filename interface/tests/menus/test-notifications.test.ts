import { describe, expect, it, vi } from "vitest";
import { createTestNotifications, FALLBACK_RECAP, testEventTimes, TEST_RECAP_SOURCE } from "../../src/menus/test-notifications";

const at = (iso: string) => Date.parse(iso);

function setUp(events: unknown[] = []) {
  const deps = {
    now: () => at("2026-03-10T10:00:30.250Z"),
    random: () => 0.123456789,
    addTestEvents: vi.fn(),
    createMeetingDetectedNotification: vi.fn(),
    fetchCalendarEvents: vi.fn(async () => events as never[]),
    platformFromName: (name: string) => (name === "Zoom" ? "zoom" : "google-meet"),
  };
  return { deps, tests: createTestNotifications(deps) };
}

describe("test notifications", () => {
  it.each([
    ["2026-03-10T10:00:30.250Z", "2026-03-10T10:02:00.000Z", "2026-03-10T10:03:00.000Z"],
    ["2026-03-10T10:00:00.000Z", "2026-03-10T10:01:00.000Z", "2026-03-10T10:02:00.000Z"],
  ])("events made at %s start at %s and end at %s", (now, start, end) => {
    expect(testEventTimes(at(now))).toEqual({ start, end });
  });

  it("makes one event, an overlapping set and meeting cards with their defaults", () => {
    const { deps, tests } = setUp();
    tests.createTestCalendarNotification();
    expect(deps.addTestEvents.mock.calls[0][0]).toEqual([
      {
        id: "test-event-123456",
        name: "Debug Meeting - Starting Soon",
        start: "2026-03-10T10:02:00.000Z",
        end: "2026-03-10T10:03:00.000Z",
        platform_name: "Google Meet",
        url: "https://meet.google.com/test-debug-123456",
        is_blocked_from_capture: false,
        is_recurring: false,
        recording_type: "manual",
        scheduled_to_record: false,
      },
    ]);
    tests.createOverlappingTestCalendarNotifications(3);
    const set = deps.addTestEvents.mock.calls[1][0];
    expect(set.map((e: { id: string; name: string; url: string }) => [e.id, e.name, e.url])).toEqual([
      ["test-event-1", "Debug Meeting - Starting Soon 1", "https://meet.google.com/test-debug-123"],
      ["test-event-2", "Debug Meeting - Starting Soon 2", "https://meet.google.com/test-debug-123"],
      ["test-event-3", "Debug Meeting - Starting Soon 3", "https://meet.google.com/test-debug-123"],
    ]);
    tests.createTestMeetingDetectedNotification("dia", { appName: "Dia", meetingURL: null });
    expect(deps.createMeetingDetectedNotification).toHaveBeenCalledWith("dia", {
      id: "test-meeting-123456",
      appName: "Dia",
      meetingURL: "https://meet.google.com/test-debug-123456",
      title: "Meeting 123456",
    });
  });

  it("a card for the next event uses its recap, or the fallback lines; none found gives null", async () => {
    const event = { id: "e1", name: "Standup", url: "https://zoom.us/j/1", platform_name: "Zoom", start: "2026-03-10T11:00:00Z", end: "2026-03-10T11:30:00Z" };
    const { deps, tests } = setUp([event]);
    await tests.createTestCalendarNotificationWithRecap();
    expect(deps.fetchCalendarEvents).toHaveBeenCalledWith({ from: "2026-03-10T10:00:30.250Z", to: "2026-03-11T10:00:30.250Z" });
    expect(deps.createMeetingDetectedNotification).toHaveBeenCalledWith("zoom", {
      id: "e1",
      appName: "Zoom",
      meetingURL: "https://zoom.us/j/1",
      title: "Standup",
      startTime: at("2026-03-10T11:00:00Z"),
      endTime: at("2026-03-10T11:30:00Z"),
      recap: FALLBACK_RECAP,
      recapSourceName: TEST_RECAP_SOURCE,
      recapSourceDate: "2026-03-03T10:00:30.250Z",
    });

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await setUp([]).tests.createTestCalendarNotificationWithRecap()).toBeNull();
    expect(warn).toHaveBeenCalledWith("No upcoming calendar events found");
  });
});
