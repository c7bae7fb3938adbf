import { useEffect, useRef } from "react";
import { listenWindowMessage, type ReceivedWindowMessage, type UnlistenFn } from "../shell";
import { addError } from "./useErrors";

/**
 * Calls the latest `callback` with every window message of `type` while the component lives.
 * A subscription that comes into force after the component left is ended at once.
 */
export function useMessageListener<T = ReceivedWindowMessage>(type: string, callback: (payload: T) => void): void {
  const latest = useRef(callback);
  latest.current = callback;
  useEffect(() => {
    let alive = true;
    let stop: UnlistenFn | undefined;
    listenWindowMessage(type, (received) => {
      if (alive) latest.current(received as T);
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
  }, [type]);
}
