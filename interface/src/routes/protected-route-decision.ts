// What the protected route does for its inputs, apart from React.
import { ApiError } from "../api/errors";
import type { User } from "../api/types";

export interface ProtectedRouteInputs {
  checking: boolean;
  signedIn: boolean;
  loading: boolean;
  error: unknown;
  user: User | null;
  hasAudioPermissions: boolean;
}

export type ProtectedRouteAction =
  | { kind: "wait" }
  | { kind: "sign-out" }
  | { kind: "go"; to: "/auth" | "/onboarding" | "/api-unresponsive" }
  | { kind: "render" }
  | { kind: "nothing" };

export function decideProtectedRoute(inputs: ProtectedRouteInputs): ProtectedRouteAction {
  const { checking, signedIn, loading, error, user, hasAudioPermissions } = inputs;
  if (checking || loading) return { kind: "wait" };
  if (error instanceof ApiError && error.status === 401) return { kind: "sign-out" };
  if (!signedIn) return { kind: "go", to: "/auth" };
  // Without a user nothing below can start: a failed user query shows the unavailable-service
  // screen, whose retry comes back here.
  if (error && !user) return { kind: "go", to: "/api-unresponsive" };
  if (!user) return { kind: "nothing" };
  if (!hasAudioPermissions || user.needs_onboarding) return { kind: "go", to: "/onboarding" };
  return { kind: "render" };
}
