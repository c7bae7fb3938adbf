import { describe, expect, it } from "vitest";
import { ApiError, HealthCheckError } from "../../src/api/errors";
import { decideProtectedRoute, type ProtectedRouteInputs } from "../../src/routes/protected-route-decision";

const user = { id: "u", email: "e", language: null, needs_onboarding: false, admin: false, has_synced_calendar: false };
const ready: ProtectedRouteInputs = { checking: false, signedIn: true, loading: false, error: null, user, hasAudioPermissions: true };

describe("decideProtectedRoute", () => {
  it.each([
    ["checking (or provisioned)", { checking: true, signedIn: false }, { kind: "wait" }],
    ["loading the user", { loading: true, user: null }, { kind: "wait" }],
    ["a refused session", { error: new ApiError("Unauthorized", "r", 401), user: null }, { kind: "sign-out" }],
    ["signed out", { signedIn: false, user: null }, { kind: "go", to: "/auth" }],
    ["an outage at start-up", { error: new HealthCheckError("API health check failed", null), user: null }, { kind: "go", to: "/api-unresponsive" }],
    ["any other failed user query", { error: new ApiError("x", "r", 404), user: null }, { kind: "go", to: "/api-unresponsive" }],
    ["no audio permission", { hasAudioPermissions: false }, { kind: "go", to: "/onboarding" }],
    ["a user who needs onboarding", { user: { ...user, needs_onboarding: true } }, { kind: "go", to: "/onboarding" }],
    ["a failed refetch with a user still cached", { error: new Error("x") }, { kind: "render" }],
    ["everything in place", {}, { kind: "render" }],
  ])("%s", (_name, change, action) => {
    expect(decideProtectedRoute({ ...ready, ...change })).toEqual(action);
  });
});
