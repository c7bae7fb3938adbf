import { beforeEach, describe, expect, it } from "vitest";
import {
  CALENDAR_DISMISSED_KEY,
  CONNECT_CALENDAR_DISMISS_TTL_MS,
  DISMISSED_KEY,
  clearCalendarDismissals,
  dismissBanner,
  isCalendarDismissed,
  migrateDismissals,
  readDismissed,
  resetForUserType,
  selectBanners,
  shouldDrawCarousel,
} from "../../src/greeting/banners";

beforeEach(() => window.localStorage.clear());

const ids = (input: Parameters<typeof selectBanners>[0]) => selectBanners(input).map((banner) => banner.id);

describe("selectBanners", () => {
  it.each([
    ["a new user with a calendar", { userType: "new", withoutCalendar: false, calendarDismissed: false, dismissed: [] }, ["capture", "menu-bar"]],
    ["after both are dismissed", { userType: "new", withoutCalendar: false, calendarDismissed: false, dismissed: ["capture", "menu-bar"] }, []],
    ["without calendar, nothing dismissed", { userType: "new", withoutCalendar: true, calendarDismissed: false, dismissed: [] }, ["capture", "menu-bar"]],
    ["without calendar, both dismissed", { userType: "new", withoutCalendar: true, calendarDismissed: false, dismissed: ["capture", "menu-bar"] }, ["connect-calendar"]],
    ["without calendar, its dismissal running", { userType: "new", withoutCalendar: true, calendarDismissed: true, dismissed: ["capture", "menu-bar"] }, []],
    ["an existing user", { userType: "existing", withoutCalendar: false, calendarDismissed: false, dismissed: [] }, ["murmurscope-1-0", "menu-bar"]],
  ] as const)("%s", (_name, input, expected) => {
    expect(ids({ ...input, dismissed: [...input.dismissed] })).toEqual(expected);
  });

  it("draws the carousel only with banners and a reason to show them", () => {
    const some = selectBanners({ userType: "new", withoutCalendar: false, calendarDismissed: false, dismissed: [] });
    expect(shouldDrawCarousel(some, false, false, false)).toBe(false);
    expect(shouldDrawCarousel(some, true, false, false)).toBe(true);
    expect(shouldDrawCarousel(some, false, false, true)).toBe(true);
    expect(shouldDrawCarousel([], true, true, true)).toBe(false);
  });
});

describe("dismissals", () => {
  it("hides the calendar banner for 24 hours only", () => {
    dismissBanner("connect-calendar", 1_000);
    expect(isCalendarDismissed(1_000 + CONNECT_CALENDAR_DISMISS_TTL_MS - 1)).toBe(true);
    expect(isCalendarDismissed(1_000 + CONNECT_CALENDAR_DISMISS_TTL_MS)).toBe(false);
    expect(readDismissed()).toEqual([]);
  });

  it("appends other ids once", () => {
    dismissBanner("capture");
    dismissBanner("capture");
    dismissBanner("menu-bar");
    expect(readDismissed()).toEqual(["capture", "menu-bar"]);
  });

  it("removes an earlier version's calendar id once, and clears both calendar dismissals while a calendar is synced", () => {
    window.localStorage.setItem(DISMISSED_KEY, JSON.stringify(["capture", "connect-calendar"]));
    migrateDismissals();
    expect(readDismissed()).toEqual(["capture"]);
    window.localStorage.setItem(DISMISSED_KEY, JSON.stringify(["connect-calendar"]));
    migrateDismissals();
    expect(readDismissed()).toEqual(["connect-calendar"]);

    dismissBanner("connect-calendar");
    clearCalendarDismissals();
    expect(readDismissed()).toEqual([]);
    expect(window.localStorage.getItem(CALENDAR_DISMISSED_KEY)).toBeNull();
  });

  it("brings back the banners of the override's user type", () => {
    window.localStorage.setItem(DISMISSED_KEY, JSON.stringify(["capture", "murmurscope-1-0", "menu-bar"]));
    dismissBanner("connect-calendar");
    resetForUserType("existing");
    expect(readDismissed()).toEqual(["capture"]);
    expect(isCalendarDismissed()).toBe(false);
  });
});
