// The administrators' "Development" submenu: test tools. Failures print to the console.
import { appLogDir, invokeShowUpdateNotification, openPath, resolveDirectory, sendMessageToWindow } from "../shell";
import { createSearchWindow, SEARCH_LABEL } from "../search/search-window";
import { Storage } from "../lib/storage";
import { callRuntime } from "./menu-runtime";
import type { MenuSpec } from "./menu-spec";

export const TEST_MEETING_URL = "https://meet.google.com/test-debug";

const consoleOnFailure = (work: () => unknown) => () => {
  void Promise.resolve()
    .then(work)
    .catch((error: unknown) => console.error(error));
};

function item(text: string, action: () => unknown): MenuSpec {
  return { kind: "item", text, action: consoleOnFailure(action) };
}

async function showGreeting(userType: "new" | "existing"): Promise<void> {
  await createSearchWindow();
  await sendMessageToWindow(SEARCH_LABEL, { type: "message", payload: { type: "showGreetingBanners", userType } });
}

export function throwTestError(): never {
  throw new Error("I have thrown an error.");
}

export function developmentSubmenu(): MenuSpec {
  return {
    kind: "submenu",
    text: "Development",
    items: [
      item("Open DevTools", () => sendMessageToWindow("main", { type: "message", payload: { type: "openDevTools" } })),
      item("Get logs", async () => openPath(await appLogDir())),
      {
        kind: "submenu",
        text: "Notifications",
        items: [
          item("Test calendar notification", () => callRuntime("createTestCalendarNotification")),
          item("Test next event with recap", async () => {
            const card = await callRuntime("createTestCalendarNotificationWithRecap");
            if (card === null) console.log("No upcoming events found to test");
          }),
          item("Test overlapping calendar notifications", () => callRuntime("createOverlappingTestCalendarNotifications", 3)),
          item("Test meeting detected notification", () =>
            callRuntime("createTestMeetingDetectedNotification", "google-meet", { appName: "Google Chrome", meetingURL: TEST_MEETING_URL }),
          ),
          item("Test meeting detected notification without platform", () =>
            callRuntime("createTestMeetingDetectedNotification", "dia", { appName: "Dia" }),
          ),
          item("Test update available notification", () => invokeShowUpdateNotification({ kind: "available", version: "0.21.2" })),
          item("Test update installed notification", () => invokeShowUpdateNotification({ kind: "installed", version: "0.21.2" })),
        ],
      },
      item("Get audio files", async () => openPath(await resolveDirectory("AppLocalData", "recordings"))),
      {
        kind: "item",
        text: "Reset onboarding state",
        action: () => {
          Storage.remove("tray-coachmark-shown");
          sendMessageToWindow("main", { type: "message", payload: { type: "resetOnboarding" } }).catch(() => {});
          void Promise.resolve(
            callRuntime("updateCurrentUser", { needs_onboarding: true, facets: { desktop_onboarding_completed: false } }),
          ).catch(() => {});
        },
      },
      // Reaches error reporting as an unhandled error, outside the menu's own handling.
      { kind: "item", text: "Throw an error", action: () => setTimeout(throwTestError) },
      item("Clear localStorage", () => window.localStorage.clear()),
      item("Show greeting: new user", () => showGreeting("new")),
      item("Show greeting: existing user", () => showGreeting("existing")),
    ],
  };
}
