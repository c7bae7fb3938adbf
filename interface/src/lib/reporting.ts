// Browser error reporting behind our own module. Only the main page starts the client;
// elsewhere (and with no DSN configured) reports go nowhere, but still get an event id.
import * as Sentry from "@sentry/react";
import { config } from "../config";

type ReportEvent = { level?: string; exception?: { values?: unknown[] } };

/** Sends an event that carries an exception, else only an error or fatal one. */
export function shouldSend(event: ReportEvent): boolean {
  if ((event.exception?.values?.length ?? 0) > 0) return true;
  return event.level === "error" || event.level === "fatal";
}

let started = false;

export function startErrorReporting(release: string): void {
  if (started || config.errorReportingDsn === "") return;
  started = true;
  Sentry.init({
    dsn: config.errorReportingDsn,
    release,
    environment: "production",
    beforeSend: (event) => (shouldSend(event) ? event : null),
  });
}

/** Reports `error`; the report's event id. */
export function reportError(error: unknown): string {
  return Sentry.captureException(error);
}

/** One report in a scope of its own, so that overlapping recordings never share a capture id. */
export function captureExceptionWithCaptureId(captureId: string, error: unknown, extraTags: Record<string, string> = {}): string {
  let eventId = "";
  Sentry.withScope((scope) => {
    scope.setTag("capture_id", captureId);
    scope.setTags(extraTags);
    eventId = Sentry.captureException(error);
  });
  return eventId;
}

export function setReportingUser(id: string, appVersion: string): void {
  Sentry.setUser({ id });
  Sentry.setExtra("app_version", appVersion);
  Sentry.setTag("app_version", appVersion);
}

export const ReportingErrorBoundary = Sentry.ErrorBoundary;
