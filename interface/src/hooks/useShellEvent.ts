import { useEffect, useRef } from "react";
import { listen, type BridgeEvent } from "../shell";
import { reportError } from "../lib/reporting";

/** Listens to a native event while the component is mounted; the latest handler is called. */
export function useShellEvent<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | undefined;
    let mounted = true;
    listen<T>(event, (received) => latest.current(received))
      .then((unlisten) => (mounted ? (stop = unlisten) : unlisten()))
      .catch(reportError);
    return () => {
      mounted = false;
      stop?.();
    };
  }, [event]);
}
