// Whether this session follows a fresh install: the page address says so, the window's
// session flag is set, or the search window was told so.
import { useSyncExternalStore } from "react";

const SESSION_KEY = "fresh-install-session";
const listeners = new Set<() => void>();

export function isFreshInstallSession(): boolean {
  try {
    if (new URLSearchParams(window.location.search).get("freshInstall") === "true") return true;
    return window.sessionStorage.getItem(SESSION_KEY) === "true";
  } catch {
    return false;
  }
}

export function markFreshInstall(): void {
  try {
    window.sessionStorage.setItem(SESSION_KEY, "true");
  } catch {
    // no session storage: the address still tells
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useIsFreshInstall(): boolean {
  return useSyncExternalStore(subscribe, isFreshInstallSession);
}
