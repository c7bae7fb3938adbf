// Product analytics behind our own module. Each webview starts its own client; without a
// project key the client stays off and events are dropped.
import posthog from "posthog-js";
import { useCallback, useRef } from "react";
import { config } from "../config";
import { getVersion, osVersion } from "../shell";
import { setReportingUser } from "./reporting";

let started = false;

export function initAnalytics(): void {
  if (started || config.analyticsKey === "") return;
  started = true;
  posthog.init(config.analyticsKey, {
    api_host: config.analyticsHost,
    persistence: "localStorage",
    autocapture: false,
    capture_pageview: false,
    capture_pageleave: false,
    disable_session_recording: true,
    disable_external_dependency_loading: true,
  });
  posthog.register({ surface: "desktop" });
  posthog.opt_in_capturing();
}

export type EventProperties = Record<string, unknown>;

/** The properties of an event: an object argument as given, else {value, ...data}. */
export function eventProperties(valueOrProperties?: unknown, data?: EventProperties): EventProperties {
  if (valueOrProperties !== null && typeof valueOrProperties === "object" && !Array.isArray(valueOrProperties)) {
    return valueOrProperties as EventProperties;
  }
  return { ...(valueOrProperties === undefined ? {} : { value: valueOrProperties }), ...data };
}

export function logEvent(name: string, valueOrProperties?: unknown, data?: EventProperties): void {
  if (!started) return;
  posthog.capture(name, eventProperties(valueOrProperties, data));
}

/** Forgets the identified user, so that the next events are anonymous again. */
export function resetAnalytics(): void {
  if (!started) return;
  posthog.reset();
}

export interface AnalyticsUser {
  id: string;
  email: string;
}

export function useAnalytics() {
  const handled = useRef<string | null>(null);
  const setUserProperties = useCallback(async (user: AnalyticsUser) => {
    if (handled.current === user.id) return;
    handled.current = user.id;
    const appVersion = await getVersion().catch(() => "");
    let systemVersion = "";
    try {
      systemVersion = osVersion();
    } catch {
      // outside the shell
    }
    setReportingUser(user.id, appVersion);
    if (!started) return;
    posthog.register({ app_version: appVersion });
    posthog.identify(user.id, { email: user.email, app_version: appVersion, system_version: systemVersion });
  }, []);
  return { logEvent, setUserProperties };
}
