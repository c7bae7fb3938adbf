// The menu runtime of the signed-in frame. Recording, the calendar monitor and the card window
// belong to the frame; until it hands in its own, those entries say so on the console.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import { useUpdateCurrentUser } from "../api/user";
import { authStore } from "../api/auth-store";
import { getWindow } from "../shell";
import { logEvent } from "../lib/analytics";
import { reportError } from "../lib/reporting";
import { getCalendarEvents } from "../api/catalogue";
import type { MenuRuntime } from "./menu-runtime";
import { createTestNotifications, type TestNotificationDeps } from "./test-notifications";

const notAvailable = (what: string) => () => console.warn(`${what} is not available yet`);

/** The test cards, reaching the calendar monitor and the card window the frame hands in. */
export function useTestNotifications(deps: Partial<TestNotificationDeps> = {}) {
  return useMemo(
    () =>
      createTestNotifications({
        now: Date.now,
        random: Math.random,
        addTestEvents: notAvailable("The calendar monitor"),
        createMeetingDetectedNotification: notAvailable("The meeting card window"),
        fetchCalendarEvents: (span) => getCalendarEvents(span) as never,
        platformFromName: () => "",
        ...deps,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [deps.addTestEvents, deps.createMeetingDetectedNotification],
  );
}

export function useMenuRuntime(overrides: Partial<MenuRuntime> = {}): MenuRuntime {
  const tests = useTestNotifications();
  const navigate = useNavigate();
  const { mutateAsync } = useUpdateCurrentUser();
  return useMemo<MenuRuntime>(
    () => ({
      logout: async () => {
        await getWindow("search").hide().catch(() => {});
        await authStore().signOut().catch(reportError);
        await navigate("/auth");
      },
      startRecording: notAvailable("Recording from the menu"),
      stopRecording: notAvailable("Stopping a recording from the menu"),
      logEvent: (name, properties) => logEvent(name, properties),
      updateCurrentUser: (partial) => mutateAsync(partial),
      ...tests,
      ...overrides,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [navigate, mutateAsync, tests],
  );
}
