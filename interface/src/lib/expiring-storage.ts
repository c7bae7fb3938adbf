// A local-storage value that expires: stored as {v, exp}, read as absent once `exp` passed.
// Every write restarts the period.
import { useCallback, useEffect, useState } from "react";
import { logger } from "./logger";

export interface Expiring<T> {
  v: T;
  exp: number;
}

function remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // storage unavailable: nothing to remove
  }
}

export function readExpiring<T>(key: string, now: number = Date.now()): T | undefined {
  let text: string | null;
  try {
    text = window.localStorage.getItem(key);
  } catch (error) {
    logger.error(`Error reading expiring localStorage: ${String(error)}`);
    return undefined;
  }
  if (!text) return undefined;
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch (error) {
    logger.error(`Error reading expiring localStorage: ${String(error)}`);
    remove(key);
    return undefined;
  }
  const exp = entry !== null && typeof entry === "object" ? (entry as Partial<Expiring<T>>).exp : undefined;
  if (typeof exp !== "number" || exp <= now) {
    remove(key);
    return undefined;
  }
  return (entry as Expiring<T>).v;
}

/** Stores {v: value, exp: now + ttlMs}; no value removes the entry. False when the write failed. */
export function writeExpiring<T>(key: string, value: T | undefined, ttlMs: number, now: number = Date.now()): boolean {
  try {
    if (value === undefined) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, JSON.stringify({ v: value, exp: now + ttlMs } satisfies Expiring<T>));
    return true;
  } catch (error) {
    logger.error(`Error saving expiring localStorage: ${String(error)}`);
    return false;
  }
}

/** [value, setter]; the value is read again whenever the window gets the focus or becomes visible. */
export function useExpiringLocalStorage<T>(key: string, ttlMs: number) {
  const [value, setValue] = useState<T | undefined>(() => readExpiring<T>(key));
  useEffect(() => {
    const reload = () => setValue(readExpiring<T>(key));
    const onVisible = () => {
      if (document.visibilityState === "visible") reload();
    };
    reload();
    window.addEventListener("focus", reload);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", reload);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [key]);
  const set = useCallback(
    (next?: T) => {
      if (writeExpiring(key, next, ttlMs)) setValue(next);
    },
    [key, ttlMs],
  );
  return [value, set] as const;
}
