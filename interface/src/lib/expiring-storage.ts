// A local-storage value that expires: stored as {v, exp}, read as absent once `exp` passed.
import { useCallback, useEffect, useState } from "react";

export interface Expiring<T> {
  v: T;
  exp: number;
}

export function readExpiring<T>(key: string, now: number = Date.now()): T | undefined {
  try {
    const text = window.localStorage.getItem(key);
    if (!text) return undefined;
    const value = JSON.parse(text) as Expiring<T>;
    if (typeof value?.exp !== "number" || value.exp <= now) {
      window.localStorage.removeItem(key);
      return undefined;
    }
    return value.v;
  } catch {
    return undefined;
  }
}

export function writeExpiring<T>(key: string, value: T, ttlMs: number, now: number = Date.now()): void {
  try {
    window.localStorage.setItem(key, JSON.stringify({ v: value, exp: now + ttlMs }));
  } catch (error) {
    console.error("Error saving to localStorage", error);
  }
}

/** The value, read again whenever the window gets the focus or becomes visible. */
export function useExpiringLocalStorage<T>(key: string, ttlMs: number) {
  const [value, setValue] = useState<T | undefined>(() => readExpiring<T>(key));
  const reload = useCallback(() => setValue(readExpiring<T>(key)), [key]);
  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === "visible") reload();
    };
    window.addEventListener("focus", reload);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", reload);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [reload]);
  const set = useCallback(
    (next: T) => {
      writeExpiring(key, next, ttlMs);
      setValue(next);
    },
    [key, ttlMs],
  );
  const clear = useCallback(() => {
    window.localStorage.removeItem(key);
    setValue(undefined);
  }, [key]);
  return { value, set, clear, reload };
}
