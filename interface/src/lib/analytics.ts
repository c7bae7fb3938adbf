// Product analytics behind our own module. Each webview starts its own client; without a
// project key the client stays off, its library is never loaded and events are dropped. Events
// of a started client that come while its library loads are sent, in order, once it has.
import type { PostHog } from "posthog-js";
import { useCallback, useRef } from "react";
import { config } from "../config";
import { getVersion, osVersion } from "../shell";
import { lazyClient } from "./lazy-client";
import { setReportingUser } from "./reporting";

const analytics = lazyClient<PostHog>("Analytics");
const withClient = analytics.use;

export function initAnalytics(): void {
  if (config.analyticsKey === "") return;
  analytics.start(() =>
    import("posthog-js").then(({ default: posthog }) => {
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
      return posthog;
    }),
  );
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
  if (!analytics.started) return;
  const properties = eventProperties(valueOrProperties, data);
  withClient((posthog) => posthog.capture(name, properties));
}

/** Forgets the identified user, so that the next events are anonymous again. */
export function resetAnalytics(): void {
  withClient((posthog) => posthog.reset());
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
    withClient((posthog) => {
      posthog.register({ app_version: appVersion });
      posthog.identify(user.id, { email: user.email, app_version: appVersion, system_version: systemVersion });
    });
  }, []);
  return { logEvent, setUserProperties };
}
