// The main page's one recording controller and the hook that components use it through.
import { useCallback, useRef, useSyncExternalStore } from "react";
import { createCableTicket, createCapture } from "../api/catalogue";
import { authStore } from "../api/auth-store";
import { logEvent } from "../lib/analytics";
import { logger } from "../lib/logger";
import { captureExceptionWithCaptureId, reportError } from "../lib/reporting";
import { openWebAppUrl } from "../integrations/web-app";
import {
  appLocalDataDir,
  getCurrentWindow,
  getWindow,
  invokeStartAudioCapture,
  invokeStopAudioCapture,
  onMicrophoneDeviceSetup,
} from "../shell";
import { CableClient } from "./cable";
import { completeCaptureWithRetry } from "./capture-api";
import {
  newRecordingCaller,
  RecordingController,
  type RecordingPorts,
  type StartRecordingOptions,
  type StopReason,
} from "./controller";
import { cancelPendingShow, updateWindowStyle } from "./window-style";

/** What the controller needs of the signed-in frame; the frame keeps it current. */
export const recordingEnvironment = {
  navigate: (path: string): unknown => window.history.pushState(null, "", path),
  currentLanguage: (): string | null | undefined => null,
};

function report(message: string, error: unknown, captureId?: string): void {
  const wrapped = new Error(message, { cause: error });
  if (captureId) captureExceptionWithCaptureId(captureId, wrapped);
  else reportError(wrapped);
}

export function shellRecordingPorts(): RecordingPorts {
  return {
    startAudioCapture: invokeStartAudioCapture,
    stopAudioCapture: invokeStopAudioCapture,
    onMicrophoneDeviceSetup,
    recordingsDir: async () => `${await appLocalDataDir()}/recordings`,
    logger,
    report,
    createCapture,
    completeCapture: completeCaptureWithRetry,
    createCableTicket,
    hasSessionToken: async () => (await authStore().getToken()) !== null,
    openCable: (url) => new CableClient(url),
    currentLanguage: () => recordingEnvironment.currentLanguage(),
    isMeetingDetectedVisible: () => getWindow("meeting-detected").isVisible(),
    hideMeetingDetected: () => getWindow("meeting-detected").hide(),
    enterWidget: (captureId) => {
      const path = `/recording/${captureId}`;
      return updateWindowStyle({ waitForPath: path }, () => recordingEnvironment.navigate(path));
    },
    hideMainWindow: () => {
      cancelPendingShow();
      return getCurrentWindow().hide();
    },
    openWebAppUrl,
    logEvent,
    now: () => Date.now(),
  };
}

let controller: RecordingController | undefined;

/** The page's controller: its state lives as long as the main page. */
export function recordingController(): RecordingController {
  controller ??= new RecordingController(shellRecordingPorts());
  return controller;
}

export function useRecording() {
  const current = recordingController();
  const state = useSyncExternalStore(current.store.subscribe, current.store.getSnapshot);
  const caller = useRef(newRecordingCaller());
  const startRecording = useCallback(
    (options?: StartRecordingOptions) => current.startRecording(caller.current, options),
    [current],
  );
  const stopRecording = useCallback((reason: StopReason) => current.stopRecording(reason), [current]);
  return {
    isRecording: state.recordingStatus === "recording",
    recordingStatus: state.recordingStatus,
    startRecording,
    stopRecording,
    initiator: state.initiator,
    recorder: state.recorder,
  };
}
