import { useUpdateCurrentUser } from "../api/user";
import { logEvent } from "../lib/analytics";
import { useShellEvent } from "../hooks/useShellEvent";
import { onDeepLinkReceived } from "../shell";
import { campaignRecord, handleDeepLink } from "./deep-link";

export function useUpdateUserUtm() {
  const { updateCurrentUser } = useUpdateCurrentUser();
  return {
    updateUserUtm: (params: URLSearchParams) => updateCurrentUser({ user_utm: campaignRecord(params) }),
  };
}

/** Listens to deep links for the life of the main window; draws nothing. */
export function DeepLinkHandler() {
  const { updateUserUtm } = useUpdateUserUtm();
  useShellEvent(onDeepLinkReceived, (payload) => handleDeepLink(payload, { logEvent, updateUserUtm }));
  return null;
}
