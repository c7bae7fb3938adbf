// A piece of state kept in local storage as JSON text. A setter call with no value removes
// the entry; a failed write is logged and keeps the previous value.
import { useCallback, useEffect, useRef, useState } from "react";
import { logger } from "../lib/logger";

function read<T>(key: string): { found: boolean; value?: T } {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null || text === "") return { found: false };
    return { found: true, value: JSON.parse(text) as T };
  } catch (error) {
    logger.error(`Error reading from localStorage: ${String(error)}`);
    return { found: false };
  }
}

export function useLocalStorageState<T>(key: string, { defaultValue }: { defaultValue?: T } = {}) {
  const initial = () => {
    const stored = read<T>(key);
    return stored.found ? stored.value : defaultValue;
  };
  const [value, setValue] = useState<T | undefined>(initial);
  const defaultRef = useRef(defaultValue);
  defaultRef.current = defaultValue;
  const lastKey = useRef(key);
  useEffect(() => {
    if (lastKey.current === key) return;
    lastKey.current = key;
    const stored = read<T>(key);
    // Without a default the previous value stays when the new key holds nothing.
    if (stored.found) setValue(stored.value);
    else if (defaultRef.current !== undefined) setValue(defaultRef.current);
  }, [key]);
  const set = useCallback(
    (next?: T) => {
      try {
        if (next === undefined) window.localStorage.removeItem(key);
        else window.localStorage.setItem(key, JSON.stringify(next));
      } catch (error) {
        logger.error(`Error saving to localStorage: ${String(error)}`);
        return;
      }
      setValue(next);
    },
    [key],
  );
  return [value, set] as const;
}
