// Which greeting banners show, and the housekeeping of their dismissals.
import { readExpiring, writeExpiring } from "../lib/expiring-storage";
import { Storage } from "../lib/storage";

export type UserType = "new" | "existing";
export type BannerMode = "capture" | "murmurscope-1-0" | "menu-bar" | "connect-calendar";

export interface Banner {
  id: BannerMode;
  audience: UserType | "both";
  deferred: boolean;
}

export const BANNERS: Banner[] = [
  { id: "capture", audience: "new", deferred: false },
  { id: "murmurscope-1-0", audience: "existing", deferred: false },
  { id: "menu-bar", audience: "both", deferred: false },
  { id: "connect-calendar", audience: "both", deferred: true },
];

export const CALENDAR_BANNER_ID = "connect-calendar";
export const DISMISSED_KEY = "greeting-banners-dismissed";
export const CALENDAR_DISMISSED_KEY = "greeting-banners-connect-calendar-dismissed";
export const MIGRATED_KEY = "greeting-banners-connect-calendar-migrated";
export const CONNECT_CALENDAR_DISMISS_TTL_MS = 86_400_000;
export const AUTO_ADVANCE_MS = 8000;

export interface SelectionInput {
  userType: UserType;
  withoutCalendar: boolean;
  calendarDismissed: boolean;
  dismissed: string[];
}

export function selectBanners({ userType, withoutCalendar, calendarDismissed, dismissed }: SelectionInput): Banner[] {
  const applicable = BANNERS.filter((banner) => {
    if (banner.audience !== "both" && banner.audience !== userType) return false;
    if (banner.id === CALENDAR_BANNER_ID) return withoutCalendar && !calendarDismissed;
    return true;
  });
  const undismissed = applicable.filter((banner) => banner.id === CALENDAR_BANNER_ID || !dismissed.includes(banner.id));
  const othersLeft = undismissed.some((banner) => !banner.deferred);
  return undismissed.filter((banner) => !banner.deferred || !othersLeft);
}

export function shouldDrawCarousel(visible: Banner[], freshInstall: boolean, override: boolean, withoutCalendar: boolean): boolean {
  return visible.length > 0 && (freshInstall || override || withoutCalendar);
}

export function readDismissed(): string[] {
  const value = Storage.get(DISMISSED_KEY);
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
}

function withoutCalendarId(list: string[]): string[] {
  return list.filter((id) => id !== CALENDAR_BANNER_ID);
}

/** An earlier version kept the calendar banner's dismissal in the list: drop it, once. */
export function migrateDismissals(): void {
  if (Storage.get(MIGRATED_KEY) === true) return;
  const list = readDismissed();
  if (list.includes(CALENDAR_BANNER_ID)) Storage.set(DISMISSED_KEY, withoutCalendarId(list));
  Storage.set(MIGRATED_KEY, true);
}

/** With a synced calendar the calendar banner's dismissals go, so that a disconnection shows it again. */
export function clearCalendarDismissals(): void {
  const list = readDismissed();
  if (list.includes(CALENDAR_BANNER_ID)) Storage.set(DISMISSED_KEY, withoutCalendarId(list));
  window.localStorage.removeItem(CALENDAR_DISMISSED_KEY);
}

export function dismissBanner(id: string, now: number = Date.now()): void {
  if (id === CALENDAR_BANNER_ID) {
    writeExpiring(CALENDAR_DISMISSED_KEY, now, CONNECT_CALENDAR_DISMISS_TTL_MS, now);
    return;
  }
  const list = readDismissed();
  if (!list.includes(id)) Storage.set(DISMISSED_KEY, [...list, id]);
}

export function isCalendarDismissed(now: number = Date.now()): boolean {
  return readExpiring<number>(CALENDAR_DISMISSED_KEY, now) !== undefined;
}

/** The development menu's override: the banners of that user type come back. */
export function resetForUserType(userType: UserType): void {
  const ids = BANNERS.filter((banner) => banner.audience === userType || banner.audience === "both").map((banner) => banner.id as string);
  Storage.set(
    DISMISSED_KEY,
    readDismissed().filter((id) => !ids.includes(id)),
  );
  window.localStorage.removeItem(CALENDAR_DISMISSED_KEY);
}
