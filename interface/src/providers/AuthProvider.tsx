import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { useShellEvent } from "../hooks/useShellEvent";
import { activateAuthStore, AuthStatus, AuthStore, authStore, deactivateAuthStore, toAuthState } from "../api/auth-store";
import { reportError } from "../lib/reporting";
import { onAuthChanged } from "../shell";

/** Creates this window's auth store, fills it from the native state and follows its changes. */
export function AuthProvider({ children }: { children: ReactNode }) {
  const [store] = useState(() => {
    const created = new AuthStore();
    activateAuthStore(created);
    return created;
  });
  useShellEvent(onAuthChanged, (state) => store.update(toAuthState(state)));
  useEffect(() => {
    activateAuthStore(store);
    store.getState().catch(reportError);
    return () => deactivateAuthStore(store);
  }, [store]);
  return <>{children}</>;
}

export function useAuthState() {
  const store = authStore();
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

export function useIsLoggedIn(): boolean {
  return useAuthState().status === AuthStatus.Authenticated;
}

export function useIsCheckingAuth(): boolean {
  const { status } = useAuthState();
  return status === AuthStatus.Checking || status === AuthStatus.Provisioned;
}
