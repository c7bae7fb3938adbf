// The main window's watcher of native meeting events: a start becomes a card, an end stops
// the running capture.
import { useEffect, useRef, useState } from "react";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { listenWindowMessage, onMeetingEnded, onMeetingStarted, type MeetingEvent, type UnlistenFn } from "../shell";
import { createMeetingDetectedNotification } from "./notification";
import { anotherCallStillActive, normalizeURL } from "./platforms";

export type { MeetingEvent };

export interface MeetingMonitorPorts {
  notify: typeof createMeetingDetectedNotification;
  log: Pick<typeof logger, "info" | "warn">;
}

/** A meeting event for a log line; the address loses its query, which may hold a passcode. */
export function describeMeetingEvent(payload: unknown): string {
  if (payload === null || typeof payload !== "object") return JSON.stringify(payload ?? null);
  const event = { ...(payload as Record<string, unknown>) };
  for (const key of ["meetingUrl", "meetingURL"]) {
    if (typeof event[key] === "string") event[key] = normalizeURL(event[key] as string);
  }
  return JSON.stringify(event);
}

/** The watcher's decisions, apart from React, so that an event sequence can be replayed. */
export class MeetingMonitor {
  matchedURL: string | null = null;
  private readonly dismissed = new Set<string>();

  constructor(
    private readonly ports: MeetingMonitorPorts,
    private readonly isRecording: () => boolean,
    private readonly onEnded: () => void,
  ) {}

  dismissedMessage(message: { payload?: unknown } | null | undefined): void {
    const payload = message?.payload as { meetingURL?: unknown } | undefined;
    if (!payload || typeof payload !== "object") {
      this.ports.log.warn(`Meeting dismissed but no payload: ${describeMeetingEvent(message)}`);
    } else if (typeof payload.meetingURL !== "string" || payload.meetingURL === "") {
      this.ports.log.warn(`Meeting dismissed but no meeting URL: ${describeMeetingEvent(message)}`);
    } else {
      this.dismissed.add(payload.meetingURL);
    }
  }

  started(event: MeetingEvent): void {
    if (this.isRecording()) {
      this.ports.log.warn(`Meeting detected but recording is active: ${describeMeetingEvent(event)}`);
      return;
    }
    const url = event.meetingUrl || null;
    if (url) {
      this.matchedURL = url;
      if (this.dismissed.delete(url)) {
        this.ports.log.warn(`Meeting previously dismissed: ${normalizeURL(url)}`);
        return;
      }
    }
    void this.ports.notify(event.platformId, { appName: event.appName, meetingURL: url, id: String(event.id) });
  }

  ended(event: MeetingEvent): void {
    this.matchedURL = null;
    if (!this.isRecording()) {
      this.ports.log.warn(`Meeting ended but recording is not active: ${describeMeetingEvent(event)}`);
      return;
    }
    if (anotherCallStillActive(event)) {
      this.ports.log.info(`Meeting ended but another call is still active: ${describeMeetingEvent(event)}`);
      return;
    }
    this.onEnded();
  }
}

export function useMonitorMeetings({ isRecording, onEnded }: { isRecording: boolean; onEnded: () => void }) {
  const [matchedURL, setMatchedURL] = useState<string | null>(null);
  const latest = useRef({ isRecording, onEnded });
  latest.current = { isRecording, onEnded };
  const monitor = useRef<MeetingMonitor>();
  monitor.current ??= new MeetingMonitor(
    { notify: createMeetingDetectedNotification, log: logger },
    () => latest.current.isRecording,
    () => latest.current.onEnded(),
  );

  useEffect(() => {
    const current = monitor.current!;
    const sync = () => setMatchedURL(current.matchedURL);
    const stops: Array<Promise<UnlistenFn>> = [
      onMeetingStarted((event) => (current.started(event), sync())),
      onMeetingEnded((event) => (current.ended(event), sync())),
      listenWindowMessage("meeting-dismissed", (message) => current.dismissedMessage(message)),
    ];
    for (const stop of stops) stop.catch(reportError);
    return () => {
      for (const stop of stops) stop.then((unlisten) => unlisten(), () => {});
    };
  }, []);
  return { matchedURL };
}
