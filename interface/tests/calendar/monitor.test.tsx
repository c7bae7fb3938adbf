import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient, QueryProvider } from "../../src/api/query";
import { userKeys } from "../../src/api/query-keys";
import type { CalendarEvent } from "../../src/calendar/offer";
import { useMonitorCalendarEvents } from "../../src/calendar/useMonitorCalendarEvents";
import { installFakeBridge } from "../support/fake-bridge";

const calendar = vi.hoisted(() => ({ events: [] as unknown[], fetches: 0 }));
const notify = vi.hoisted(() => vi.fn(async () => {}));
vi.mock("../../src/api/catalogue", async (original) => ({
  ...(await original<typeof import("../../src/api/catalogue")>()),
  getCalendarEvents: async () => {
    calendar.fetches++;
    return calendar.events;
  },
}));
vi.mock("../../src/meetings/notification", () => ({ createMeetingDetectedNotification: notify }));

const T = new Date(2026, 11, 16, 9, 0, 0).getTime();
const event = (id: string, startOffsetMs: number): CalendarEvent => ({
  id,
  name: id,
  start: new Date(T + startOffsetMs).toISOString(),
  end: new Date(T + startOffsetMs + 1_800_000).toISOString(),
  url: `https://meet.example/${id}`,
  platform_name: "Zoom",
  is_blocked_from_capture: false,
});

function monitor(synced: boolean) {
  installFakeBridge();
  const client = createQueryClient();
  client.setQueryData(userKeys.current, { id: "u", has_synced_calendar: synced });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryProvider client={client}>{children}</QueryProvider>;
  return renderHook(() => useMonitorCalendarEvents({ currentInitiator: null }), { wrapper });
}

const offeredIds = () => notify.mock.calls.map((call) => (call as unknown as [string, { id: string }])[1].id);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval", "Date"] });
  vi.setSystemTime(T);
  calendar.fetches = 0;
  notify.mockClear();
});
afterEach(() => vi.useRealTimers());

describe("the calendar monitor", () => {
  it("offers an event once, at the first 3 s check from 70 s before its start", async () => {
    calendar.events = [event("soon", 120_000)];
    monitor(true);
    await act(() => vi.advanceTimersByTimeAsync(48_000));
    expect(notify).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(notify).toHaveBeenCalledWith("zoom", expect.objectContaining({ id: "soon", startTime: T + 120_000 }));
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(offeredIds()).toEqual(["soon"]);
  });

  it("slides its window every 15 minutes and offers a still-coming event again", async () => {
    calendar.events = [event("later", 15 * 60_000 + 60_000)];
    monitor(true);
    // Once the fetch has landed (a render), then up to 3 s before the slide.
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(offeredIds()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(15 * 60_000 - 63_000));
    expect(offeredIds()).toEqual(["later"]);
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(calendar.fetches).toBeGreaterThanOrEqual(2);
    expect(offeredIds()).toEqual(["later", "later"]);
  });

  it("does nothing for a user without a synced calendar, test events included", async () => {
    const { result } = monitor(false);
    result.current.addTestEvents([event("test", 30_000)]);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(calendar.fetches).toBe(0);
    expect(notify).not.toHaveBeenCalled();
  });
});
