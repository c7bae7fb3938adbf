import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, Outlet, RouterProvider } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { createQueryClient, QueryProvider } from "../../src/api/query";
import { authStore, AuthStatus } from "../../src/api/auth-store";
import { LanguagePage } from "../../src/pages/onboarding/LanguagePage";
import { installFakeBridge } from "../support/fake-bridge";
import { serviceServerForFile } from "../support/service-server";

const service = serviceServerForFile();
// Each step waits for a real loopback round trip and React's render: on a loaded machine (the
// whole suite in parallel beside builds) that takes seconds, not the default second.
const SETTLED = { timeout: 15_000 };
const USER = { id: "u", email: "e", language: "en-US", needs_onboarding: true, admin: false, has_synced_calendar: false };

function languageStep() {
  const router = createMemoryRouter(
    [{ path: "/", element: <Outlet context={{ enableNextStep: () => {}, setNextEnabled: () => {}, onLaunch: () => {} }} />, children: [{ index: true, element: <LanguagePage /> }] }],
    { initialEntries: ["/"] },
  );
  render(
    <QueryProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryProvider>,
  );
  return async () => (await screen.findByRole("combobox", { name: "Meeting language" }, SETTLED)) as HTMLSelectElement;
}

beforeEach(() => {
  installFakeBridge().answer("auth_get_header", { Authorization: "Bearer T" });
  authStore().update({ status: AuthStatus.Authenticated });
});

describe("the language step", { timeout: 60_000 }, () => {
  it.each([
    ["answered", 200, "fr-FR"],
    ["refused", 422, "en-US"],
  ])("keeps the chosen language while a slow update runs, and shows the service's when it is %s", async (_name, status, after) => {
    let stored = USER.language;
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    service
      .current()
      .on("GET", "/api/v1/user", () => ({ body: { ...USER, language: stored } }))
      .on("PATCH", "/api/v1/user", async (request) => {
        await gate;
        if (status !== 200) return { status, body: { error: "invalid" } };
        stored = (request.json() as { language_code: string }).language_code;
        return { body: { ...USER, language: stored } };
      });
    const select = languageStep();
    expect((await select()).value).toBe("en-US");

    fireEvent.change(await select(), { target: { value: "fr-FR" } });
    await waitFor(() => expect(service.current().received("PATCH", "/api/v1/user")).toHaveLength(1), SETTLED);
    expect(service.current().received("PATCH", "/api/v1/user")[0].json()).toEqual({ language_code: "fr-FR" });
    expect((await select()).value).toBe("fr-FR");

    const reads = service.current().received("GET", "/api/v1/user").length;
    act(() => release());
    // The update settles, and the user record is read again.
    await waitFor(() => expect(service.current().received("GET", "/api/v1/user").length).toBe(reads + 1), SETTLED);
    await waitFor(async () => expect((await select()).value).toBe(after), SETTLED);
  });
});
