import { useEffect, useRef } from "react";
import type { Subscribe } from "../shell";
import { reportError } from "../lib/reporting";

/**
 * Listens while the component is mounted through `subscribe`, one of the shell's `on…` event
 * wrappers (or `windowMessagesOf`); the latest handler gets each payload.
 */
export function useShellEvent<T>(subscribe: Subscribe<T>, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | undefined;
    let mounted = true;
    subscribe((payload) => latest.current(payload))
      .then((unlisten) => (mounted ? (stop = unlisten) : unlisten()))
      .catch(reportError);
    return () => {
      mounted = false;
      stop?.();
    };
  }, [subscribe]);
}
