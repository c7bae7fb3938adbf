// The menu runtime of the signed-in frame. Recording and the test cards belong to the main
// window's recording controller and card windows; until the frame hands its own, those
// entries say so on the console.
import { useMemo } from "react";
import { useNavigate } from "react-router";
import { useUpdateCurrentUser } from "../api/user";
import { authStore } from "../auth/store";
import { getWindow } from "../shell";
import { logEvent } from "../lib/analytics";
import { reportError } from "../lib/reporting";
import type { MenuRuntime } from "./menu-runtime";

const notAvailable = (what: string) => () => console.warn(`${what} is not available yet`);

export function useMenuRuntime(overrides: Partial<MenuRuntime> = {}): MenuRuntime {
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
      createTestCalendarNotification: notAvailable("Test calendar notifications"),
      createTestCalendarNotificationWithRecap: notAvailable("Test calendar notifications"),
      createOverlappingTestCalendarNotifications: notAvailable("Test calendar notifications"),
      createTestMeetingDetectedNotification: notAvailable("Test meeting cards"),
      ...overrides,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [navigate, mutateAsync],
  );
}
