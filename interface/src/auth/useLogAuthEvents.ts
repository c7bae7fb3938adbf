import { useEffect, useRef } from "react";
import type { User } from "../api/types";
import { useAnalytics } from "../lib/analytics";
import { loginCompletedKey } from "../lib/storage";

/** Logs the sign-up events once per user and installation. */
export function useLogAuthEvents(currentUser: User | null) {
  const { logEvent, setUserProperties } = useAnalytics();
  const handled = useRef(new Set<string>());
  useEffect(() => {
    if (!currentUser) return;
    void setUserProperties(currentUser);
    const key = loginCompletedKey(currentUser.id);
    if (window.localStorage.getItem(key) === "true" || handled.current.has(currentUser.id)) return;
    window.localStorage.setItem(key, "true");
    handled.current.add(currentUser.id);
    const common = { user_id: currentUser.id, value_type: "user", signup_source: "desktop" };
    if (currentUser.needs_onboarding) logEvent("Auth_InitialSignup", common);
    logEvent("Auth_LoginCompleted", { ...common, is_new_user: currentUser.needs_onboarding });
  }, [currentUser, logEvent, setUserProperties]);
}
