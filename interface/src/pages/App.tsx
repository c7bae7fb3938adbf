// The main window's signed-in frame: wires the recording controller to the other windows
// and to the meeting and calendar monitors.
import { useCallback, useEffect, useRef } from "react";
import { Outlet, useLocation, useNavigate } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { userKeys } from "../api/query-keys";
import { CURRENT_USER_CHANGED, useCurrentUser } from "../api/user";
import { useMonitorCalendarEvents } from "../calendar/useMonitorCalendarEvents";
import { addError } from "../hooks/useErrors";
import { useShellEvent } from "../hooks/useShellEvent";
import { logger } from "../lib/logger";
import { useDisableBackspaceNav, useLogDesktopAppLifecycle } from "../lib/page-helpers";
import { Storage } from "../lib/storage";
import { createSearchWindow } from "../search/search-window";
import { createMeetingDetectedNotification } from "../meetings/notification";
import { useMonitorMeetings } from "../meetings/useMonitorMeetings";
import { useContentProtection } from "../menus/useContentProtection";
import { useMenuRuntime } from "../menus/useMenuRuntime";
import { useMenus } from "../menus/useMenus";
import type { CaptureStartSource, StartRecordingOptions, StopReason } from "../recording/controller";
import { answerStart, showStartNotice } from "../lib/capture-start";
import { recordingEnvironment, useRecording } from "../recording/useRecording";
import { useResetOnboarding } from "./onboarding/Onboarding";
import {
  autostart,
  currentWindowLabel,
  emitRecordingStatusChanged,
  getCurrentWindow,
  invokeOpenDevTools,
  windowMessagesOf,
} from "../shell";

type StartMessage = { type: "startRecording"; payload?: Partial<StartRecordingOptions> & { startId?: string } };

export function App() {
  const navigate = useNavigate();
  const location = useLocation();
  const { pathname } = location;
  const { currentUser } = useCurrentUser();
  const { isRecording, startRecording, stopRecording, initiator } = useRecording();

  recordingEnvironment.navigate = (path) => navigate(path);
  recordingEnvironment.currentLanguage = () => currentUser?.language;

  useEffect(() => {
    if (Storage.get("auto-start-set") === true) return;
    autostart
      .enable()
      .then(() => Storage.set("auto-start-set", true))
      .catch(() => {});
  }, []);

  // The sign-in page asks for the search window once: with no tray icon it is the only sign
  // that the application runs.
  useEffect(() => {
    const state = location.state as { openSearchAfterAuth?: unknown } | null;
    if (state?.openSearchAfterAuth !== true) return;
    createSearchWindow({ afterSignIn: true })
      .catch((error: unknown) => addError("Failed to open search after sign in", error, 0, false))
      .finally(() => void navigate(`${location.pathname}${location.search}`, { replace: true, state: null }));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per mount; the navigation clears the request it reads
  }, []);

  const { addTestEvents } = useMonitorCalendarEvents({ currentInitiator: initiator });
  useLogDesktopAppLifecycle();
  useDisableBackspaceNav();

  useEffect(() => {
    if (pathname.startsWith("/onboarding") || pathname.startsWith("/recording") || isRecording) return;
    getCurrentWindow()
      .hide()
      .catch((error: unknown) => logger.error(`Failed to hide the main window: ${String(error)}`));
  }, [pathname, isRecording]);

  const announce = useCallback(() => {
    emitRecordingStatusChanged({ isRecording }).catch(() => {});
  }, [isRecording]);
  useEffect(announce, [announce]);

  useShellEvent(windowMessagesOf("request-recording-status"), announce);
  // A calendar connected in another window starts the calendar monitor here at once.
  const queryClient = useQueryClient();
  useShellEvent(windowMessagesOf(CURRENT_USER_CHANGED), () => void queryClient.invalidateQueries({ queryKey: userKeys.current }));
  useShellEvent(windowMessagesOf<{ type: string; payload?: { startId?: string } }>("search-start-recording"), async (message) => {
    const outcome = await startRecording({ source: "search_window" });
    answerStart(message?.origin, currentWindowLabel(), message?.payload?.startId, outcome);
  });
  useShellEvent(windowMessagesOf<StartMessage>("startRecording"), async (message) => {
    const { initiator: from, meetingURL, windowName, type, stopIfRecording, source, startId } = message?.payload ?? {};
    logger.info(
      `[App] Received startRecording message: source=${source ?? "other"}, platform=${type ?? "none"}, hasMeetingURL=${meetingURL ? "true" : "false"}, initiator=${from ?? "none"}, stopIfRecording=${stopIfRecording ? "true" : "false"}`,
    );
    const outcome = await startRecording({ initiator: from, meetingURL, windowName, type, stopIfRecording, source: source as CaptureStartSource | undefined });
    logger.info(`[App] startRecording handler finished: source=${source ?? "other"}`);
    answerStart(message?.origin, currentWindowLabel(), startId, outcome);
  });
  useResetOnboarding();
  useShellEvent(windowMessagesOf("message"), (message) => {
    const kind = (message?.payload as { type?: unknown } | undefined)?.type;
    if (kind === "openDevTools") {
      invokeOpenDevTools().catch((error: unknown) => addError("Failed to open devtools:", error, 0, false));
    }
  });

  const { matchedURL } = useMonitorMeetings({ isRecording, onEnded: () => void stopRecording("meeting_ended") });

  // The menu runtime is made once; its recording actions read the latest state.
  const latest = useRef({ matchedURL, startRecording, stopRecording });
  latest.current = { matchedURL, startRecording, stopRecording };
  const menuRecording = useRef({
    startRecording: () => {
      const { matchedURL: url, startRecording: start } = latest.current;
      return start(url ? { initiator: url, meetingURL: url, source: "menu_bar" } : { source: "menu_bar" }).then(showStartNotice);
    },
    stopRecording: (reason: string) => latest.current.stopRecording(reason as StopReason),
  });
  useMenus(useMenuRuntime(menuRecording.current, { addTestEvents, createMeetingDetectedNotification }), isRecording);
  useContentProtection();

  return (
    <div data-page="app" className="app-frame" style={{ borderRadius: 26, overflow: "hidden" }}>
      <Outlet />
    </div>
  );
}
