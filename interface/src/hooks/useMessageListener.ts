import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "../shell";
import { addError } from "./useErrors";

/**
 * Calls the latest `callback` with the payload of every `event` while the component lives.
 * A subscription that comes into force after the component left is ended at once.
 */
export function useMessageListener<T = unknown>(event: string, callback: (payload: T) => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    let alive = true;
    let stop: UnlistenFn | undefined;
    listen<T>(event, (received) => {
      if (alive) latest.current(received.payload);
    })
      .then((unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      })
      .catch((error: unknown) => addError("Error setting up message listener", error, 5000, false));
    return () => {
      alive = false;
      stop?.();
    };
  }, [event]);
}
