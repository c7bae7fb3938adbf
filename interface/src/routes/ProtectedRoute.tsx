import { useEffect, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { authStore } from "../api/auth-store";
import { useLogAuthEvents } from "../auth/useLogAuthEvents";
import { useCurrentUser } from "../api/user";
import { reportError } from "../lib/reporting";
import { useAppState } from "../providers/AppStateProvider";
import { useIsCheckingAuth, useIsLoggedIn } from "../providers/AuthProvider";
import { decideProtectedRoute } from "./protected-route-decision";

export function ProtectedRoute({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const checking = useIsCheckingAuth();
  const signedIn = useIsLoggedIn();
  const { currentUser, isLoading, error } = useCurrentUser();
  const { hasAudioPermissions } = useAppState();
  useLogAuthEvents(currentUser);

  useEffect(() => {
    if (error) reportError(error);
  }, [error]);

  const action = decideProtectedRoute({
    checking,
    signedIn,
    loading: isLoading,
    error,
    user: currentUser,
    hasAudioPermissions,
  });

  const target = action.kind === "go" ? action.to : null;
  useEffect(() => {
    // The sign-in page takes the place of the signed-in page it guards, so Back never returns to it.
    if (action.kind === "sign-out") {
      authStore()
        .clear()
        .catch(reportError)
        .finally(() => void navigate("/auth", { replace: true }));
    } else if (target !== null) {
      void navigate(target, { replace: target === "/auth" });
    }
  }, [action.kind, target, navigate]);

  return action.kind === "render" ? <>{children}</> : null;
}
