// Browser error reporting behind our own module. Only the main page starts the client, and only
// a started client loads the SDK (a large share of a page's script, which the other pages never
// need). Elsewhere, with no DSN configured, and before start, reports go nowhere but still get
// an event id; those made while the SDK loads are sent once it is ready, under the same id.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { v4 as uuidv4 } from "uuid";
import { config } from "../config";
import { lazyClient } from "./lazy-client";

type Sdk = typeof import("@sentry/react");
type ReportEvent = { level?: string; exception?: { values?: unknown[] } };

/** Sends an event that carries an exception, else only an error or fatal one. */
export function shouldSend(event: ReportEvent): boolean {
  if ((event.exception?.values?.length ?? 0) > 0) return true;
  return event.level === "error" || event.level === "fatal";
}

const sdk = lazyClient<Sdk>("Error reporting");
// The user is scope state that a client started later still picks up.
let user: { id: string; appVersion: string } | null = null;

function newEventId(): string {
  return uuidv4().replace(/-/g, "");
}

function applyUser(client: Sdk): void {
  if (!user) return;
  client.setUser({ id: user.id });
  client.setExtra("app_version", user.appVersion);
  client.setTag("app_version", user.appVersion);
}

export function startErrorReporting(release: string): void {
  if (config.errorReportingDsn === "") return;
  sdk.start(() =>
    import("@sentry/react").then((client) => {
      client.init({
        dsn: config.errorReportingDsn,
        release,
        environment: "production",
        beforeSend: (event) => (shouldSend(event) ? event : null),
      });
      applyUser(client);
      return client;
    }),
  );
}

/** Runs `send` with the client, now or once it has loaded; the event's id either way. */
function report(send: (client: Sdk, eventId: string | undefined) => string): string {
  if (sdk.client) return send(sdk.client, undefined);
  const eventId = newEventId();
  sdk.use((client) => send(client, eventId));
  return eventId;
}

/** Reports `error`; the report's event id. */
export function reportError(error: unknown): string {
  return report((client, eventId) => client.captureException(error, eventId ? { event_id: eventId } : undefined));
}

/** One report in a scope of its own, so that overlapping recordings never share a capture id. */
export function captureExceptionWithCaptureId(captureId: string, error: unknown, extraTags: Record<string, string> = {}): string {
  return report((client, given) => {
    let eventId = "";
    client.withScope((scope) => {
      scope.setTag("capture_id", captureId);
      scope.setTags(extraTags);
      eventId = client.captureException(error, given ? { event_id: given } : undefined);
    });
    return eventId;
  });
}

export function setReportingUser(id: string, appVersion: string): void {
  user = { id, appVersion };
  if (sdk.client) applyUser(sdk.client);
}

type BoundaryProps = { children?: ReactNode };

/** Reports what a render below it throws and then shows nothing in its place. */
export class ReportingErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    report((client, eventId) =>
      client.captureReactException(error, info, {
        mechanism: { handled: false, type: "auto.function.react.error_boundary" },
        ...(eventId ? { event_id: eventId } : {}),
      }),
    );
  }

  override render(): ReactNode {
    return this.state.failed ? null : this.props.children;
  }
}
