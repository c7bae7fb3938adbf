// What the menus ask of the main window. Menus reach it only through the latest runtime given
// to `syncMenus`, so they never hold stale functions; before any runtime a call does nothing.
import type { UpdateUserInput } from "../api/types";

export interface TestMeetingOptions {
  appName?: string;
  meetingURL?: string | null;
  title?: string;
}

export interface MenuRuntime {
  logout: () => unknown;
  startRecording: (options: { source: string }) => unknown;
  stopRecording: (reason: string) => unknown;
  logEvent: (name: string, properties?: Record<string, unknown>) => void;
  updateCurrentUser: (partial: UpdateUserInput) => unknown;
  createTestCalendarNotification: () => unknown;
  createTestCalendarNotificationWithRecap: () => unknown;
  createOverlappingTestCalendarNotifications: (count: number) => unknown;
  createTestMeetingDetectedNotification: (platform: string, options: TestMeetingOptions) => unknown;
}

let latest: MenuRuntime | undefined;

export function setLatestRuntime(runtime: MenuRuntime): void {
  latest = runtime;
}

export function clearLatestRuntime(): void {
  latest = undefined;
}

/** Calls `name` of the latest runtime; nothing when there is none yet. */
export function callRuntime<K extends keyof MenuRuntime>(name: K, ...args: Parameters<MenuRuntime[K]>): unknown {
  const fn = latest?.[name] as ((...a: Parameters<MenuRuntime[K]>) => unknown) | undefined;
  return fn?.(...args);
}
