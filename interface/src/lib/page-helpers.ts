import { useEffect, useRef } from "react";
import { useLocation } from "react-router";
import { onCloseRequested } from "../shell";
import { getAppVersion } from "./app-version";
import { logEvent } from "./analytics";

/** Settles with `promise`, or rejects with "{label} timed out after {ms}ms" when `ms` passes first. */
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export function useEffectOnce(effect: () => void | (() => void)) {
  const ran = useRef(false);
  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    return effect();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the effect of the first render, by definition
  }, []);
}

export function useDisableContextMenu() {
  useEffect(() => {
    const prevent = (event: Event) => event.preventDefault();
    document.addEventListener("contextmenu", prevent);
    return () => document.removeEventListener("contextmenu", prevent);
  }, []);
}

/** "Desktop_ViewLoaded" with `viewName` each time the route's path changes. */
export function useLogPageView(viewName: string, args?: Record<string, unknown>) {
  const { pathname } = useLocation();
  const last = useRef<string | null>(null);
  useEffect(() => {
    if (last.current === pathname) return;
    last.current = pathname;
    logEvent("Desktop_ViewLoaded", viewName, args);
  }, [pathname, viewName, args]);
}

export function buildCapturePath(captureId: string): string {
  return `/captures/${captureId}`;
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/** Backspace outside a text field never navigates the page back. */
export function useDisableBackspaceNav() {
  useEffect(() => {
    const guard = (event: KeyboardEvent) => {
      if (event.key === "Backspace" && !isEditable(event.target)) event.preventDefault();
    };
    document.addEventListener("keydown", guard);
    return () => document.removeEventListener("keydown", guard);
  }, []);
}

/** "app_opened" once per mount, "app_closed" at every close request of the window. */
export function useLogDesktopAppLifecycle() {
  useEffect(() => {
    let appVersion = "";
    getAppVersion()
      .then((version) => (appVersion = version))
      .catch(() => {})
      .finally(() => logEvent("app_opened", { app_version: appVersion }));
    const stop = onCloseRequested(() =>
      logEvent("app_closed", { app_version: appVersion, session_duration_ms: Math.round(performance.now()) }),
    );
    return () => void stop.then((unlisten) => unlisten(), () => {});
  }, []);
}
