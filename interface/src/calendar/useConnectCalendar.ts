// Connecting the user's Google or Outlook calendar at the service.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { exchangeGoogleAuthCode, getCurrentUser } from "../api/catalogue";
import { userKeys } from "../api/query-keys";
import { announceCurrentUserChanged } from "../api/user";
import { DEFAULT_GOOGLE_SCOPES, useSignInWithGoogle } from "../auth/google";
import { useConnectIntegration } from "../integrations/connect";
import { logEvent } from "../lib/analytics";
import { reportError } from "../lib/reporting";
import { getCurrentWindow } from "../shell";

export const GOOGLE_CALENDAR_SCOPE = "https://www.googleapis.com/auth/calendar.events.readonly";

export type ConnectionState = "idle" | "connecting" | "connected" | "error";
export type CalendarProvider = "google" | "outlook";

export function useConnectCalendar({ onConnected }: { onConnected?: (provider: CalendarProvider) => void } = {}) {
  const client = useQueryClient();
  const connectIntegration = useConnectIntegration();
  const [state, setState] = useState<ConnectionState>("idle");
  const [provider, setProvider] = useState<CalendarProvider | null>(null);

  const connected = useCallback(
    (which: CalendarProvider) => {
      setState("connected");
      setProvider(which);
      void client.invalidateQueries({ queryKey: userKeys.current });
      announceCurrentUserChanged();
      onConnected?.(which);
    },
    [client, onConnected],
  );
  const failed = useCallback((error: unknown) => {
    reportError(error);
    setState("error");
  }, []);

  const { initGoogleAuth } = useSignInWithGoogle({
    onSuccess: async (code, redirectUri) => {
      setState("connecting");
      getCurrentWindow().setFocus().catch(() => {});
      try {
        await exchangeGoogleAuthCode(code, redirectUri);
      } catch (error) {
        failed(error);
        return;
      }
      logEvent("calendar_connected", { provider: "google" });
      connected("google");
    },
    onError: failed,
  });

  const connectGoogle = useCallback(() => {
    setState("connecting");
    void initGoogleAuth({ scopes: `${DEFAULT_GOOGLE_SCOPES} ${GOOGLE_CALENDAR_SCOPE}`, includeGrantedScopes: false });
  }, [initGoogleAuth]);

  const connectOutlook = useCallback(() => {
    setState("connecting");
    void connectIntegration({
      kind: "microsoft_graph",
      label: "Outlook Calendar",
      finderFn: async () => (await getCurrentUser()).has_synced_calendar === true,
      onSuccess: () => {
        logEvent("calendar_connected", { provider: "outlook" });
        getCurrentWindow().setFocus().catch(() => {});
        connected("outlook");
      },
      onError: failed,
    });
  }, [connectIntegration, connected, failed]);

  return { state, setState, provider, setProvider, connectGoogle, connectOutlook };
}
