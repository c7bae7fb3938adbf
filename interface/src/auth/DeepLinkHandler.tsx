import { useEffect, useRef } from "react";
import { listen } from "../shell";
import { useUpdateCurrentUser } from "../api/user";
import { logEvent } from "../lib/analytics";
import { reportError } from "../lib/reporting";
import { campaignRecord, DEEP_LINK_EVENT, handleDeepLink } from "./deep-link";

export function useUpdateUserUtm() {
  const { updateCurrentUser } = useUpdateCurrentUser();
  return {
    updateUserUtm: (params: URLSearchParams) => updateCurrentUser({ user_utm: campaignRecord(params) }),
  };
}

/** Listens to deep links for the life of the main window; draws nothing. */
export function DeepLinkHandler() {
  const { updateUserUtm } = useUpdateUserUtm();
  const update = useRef(updateUserUtm);
  update.current = updateUserUtm;
  useEffect(() => {
    let stop: (() => void) | undefined;
    let mounted = true;
    listen(DEEP_LINK_EVENT, (event) =>
      handleDeepLink(event.payload, { logEvent, updateUserUtm: (params) => update.current(params) }),
    )
      .then((unlisten) => (mounted ? (stop = unlisten) : unlisten()))
      .catch(reportError);
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);
  return null;
}
