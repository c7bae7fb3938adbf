// A fresh install: this run of the application completed onboarding. Kept in the window's
// session storage, so it lasts until the application restarts; the search window also learns
// it from its address or from "search-fresh-install".
import { useSyncExternalStore } from "react";

const KEY = "freshInstall";
const listeners = new Set<() => void>();

export function isFreshInstallSession(): boolean {
  try {
    return window.sessionStorage.getItem(KEY) === "true";
  } catch {
    return false;
  }
}

export function markFreshInstall(): void {
  try {
    window.sessionStorage.setItem(KEY, "true");
  } catch {
    // no session storage: the address still tells
  }
  for (const listener of [...listeners]) listener();
}

/** Fresh-install mode of this page: from its address or from the session flag. */
export function isFreshInstallPage(): boolean {
  return new URLSearchParams(window.location.search).get("freshInstall") === "true" || isFreshInstallSession();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useIsFreshInstall(): boolean {
  return useSyncExternalStore(subscribe, isFreshInstallPage);
}
