// The menu runtime of the signed-in frame: its sign-out, the user update and the development
// menu's test cards, which reach the frame's calendar monitor and the card window.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import { useUpdateCurrentUser } from "../api/user";
import { authStore } from "../api/auth-store";
import { logEvent, resetAnalytics } from "../lib/analytics";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { getCalendarEvents } from "../api/catalogue";
import { getMeetingPlatformFromPlatformName } from "../meetings/platforms";
import { hideSearchWindow } from "../search/search-window";
import type { MenuRuntime } from "./menu-runtime";
import { createTestNotifications, type TestNotificationDeps } from "./test-notifications";

export type FrameTestDeps = Pick<TestNotificationDeps, "addTestEvents" | "createMeetingDetectedNotification">;

/** The test cards and events, through the calendar monitor and the card window the frame hands in. */
export function useTestNotifications({ addTestEvents, createMeetingDetectedNotification }: FrameTestDeps) {
  return useMemo(
    () =>
      createTestNotifications({
        now: Date.now,
        random: Math.random,
        addTestEvents,
        createMeetingDetectedNotification,
        fetchCalendarEvents: (span) => getCalendarEvents(span) as never,
        platformFromName: getMeetingPlatformFromPlatformName,
      }),
    [addTestEvents, createMeetingDetectedNotification],
  );
}

export function useMenuRuntime(recording: Pick<MenuRuntime, "startRecording" | "stopRecording">, tests: FrameTestDeps): MenuRuntime {
  const testNotifications = useTestNotifications(tests);
  const navigate = useNavigate();
  const { mutateAsync } = useUpdateCurrentUser();
  return useMemo<MenuRuntime>(
    () => ({
      logout: async () => {
        // The sign-out goes on whatever the search window does.
        await hideSearchWindow().catch((error: unknown) => logger.warn(`Failed to hide the search window at sign-out: ${String(error)}`));
        logEvent("Auth_Logout");
        resetAnalytics();
        await authStore().signOut().catch(reportError);
        await navigate("/auth", { replace: true });
      },
      logEvent: (name, properties) => logEvent(name, properties),
      updateCurrentUser: (partial) => mutateAsync(partial),
      ...testNotifications,
      ...recording,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the frame's recording actions are made once and read its latest state
    [navigate, mutateAsync, testNotifications],
  );
}
