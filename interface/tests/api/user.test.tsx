import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { config } from "../../src/config";
import { createQueryClient, QueryProvider } from "../../src/api/query";
import { userKeys } from "../../src/api/query-keys";
import { useUpdateCurrentUser } from "../../src/api/user";
import { FakeService } from "../../e2e/support/fake-service";
import { installFakeBridge } from "../support/fake-bridge";
import { startServiceServer, type ServiceServer } from "../support/service-server";

const user = { id: "u", email: "e", language: "en", needs_onboarding: true, admin: false, has_synced_calendar: false, facets: { a: 1, b: 2 } };

let server: ServiceServer;
beforeAll(async () => {
  server = await startServiceServer();
  config.apiBase = server.base;
});
afterAll(() => server.close());

function setup() {
  installFakeBridge();
  const client = createQueryClient();
  client.setQueryData(userKeys.current, user);
  const wrapper = ({ children }: { children: ReactNode }) => <QueryProvider client={client}>{children}</QueryProvider>;
  return { client, hook: renderHook(() => useUpdateCurrentUser(), { wrapper }) };
}

describe("useUpdateCurrentUser", () => {
  it("shows the merged user at once, replacing nested objects whole", async () => {
    server.service = new FakeService("x").on("PATCH", "/api/v1/user", () => new Promise(() => {}));
    const { client, hook } = setup();
    act(() => hook.result.current.updateCurrentUser({ needs_onboarding: false, facets: { referral_source: "friend" } }));
    await waitFor(() => expect(client.getQueryData(userKeys.current)).toEqual({ ...user, needs_onboarding: false, facets: { referral_source: "friend" } }));
  });

  it("puts the cached user back exactly when the update fails", async () => {
    server.service = new FakeService("x").reply("PATCH", "/api/v1/user", { status: 422, body: { error: "invalid" } });
    const { client, hook } = setup();
    act(() => hook.result.current.updateCurrentUser({ language_code: "de-DE", facets: {} }));
    await waitFor(() => expect(hook.result.current.isError).toBe(true));
    expect(client.getQueryData(userKeys.current)).toEqual(user);
    expect(client.getQueryState(userKeys.current)?.isInvalidated).toBe(true);
    await client.cancelQueries();
  });
});
