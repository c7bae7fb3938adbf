import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { startApp, USER } from "./support/fixtures";
import type { Harness } from "./support/harness";

// The machine may be loaded: the waits end at what they wait for.
const WAIT = { timeout: 30_000 };
const REDIRECT_URI = "http://127.0.0.1:51789/callback";

/** A search window whose user has no calendar yet, with the other banners dismissed. */
async function searchWithoutCalendar(): Promise<{ app: Harness; page: Page; connect: () => void }> {
  const app = await startApp({ storage: { "greeting-banners-dismissed": JSON.stringify(["capture", "menu-bar"]) } });
  app.native.status = "authenticated";
  app.native.token = "T-1";
  let synced = false;
  app.service.on("GET", "/api/v1/user", () => ({ body: { ...USER, has_synced_calendar: synced } }));
  const page = await app.openWindow("search", "/index.html?page=search");
  await page.locator('.greeting-banner[data-banner="connect-calendar"]').waitFor();
  return { app, page, connect: () => (synced = true) };
}

async function choose(page: Page, provider: "Google Calendar" | "Microsoft Outlook") {
  await page.getByRole("button", { name: "Connect Calendar" }).click();
  await page.getByRole("menuitem", { name: provider }).click();
}

describe("connecting a calendar from the search window's banner", () => {
  it("connects Google through the sign-in with the calendar scope and the service's code exchange", async () => {
    const { app, page, connect } = await searchWithoutCalendar();
    app.service.on(
      "POST",
      "/api/v1/auth/exchange_google_auth_code",
      () => ({ status: 500, body: { error: "exchange failed" } }),
      () => {
        connect();
        return { body: { ok: true } };
      },
    );
    await app.native.waitForListener("search", "message");
    const sendCode = async (attempt: number) => {
      await expect.poll(() => app.native.callsOf("start_google_oauth", "search").length, WAIT).toBe(attempt);
      const { request } = app.native.callsOf("start_google_oauth", "search")[attempt - 1].args as { request: Record<string, unknown> };
      expect(request).toMatchObject({ scope: "openid email profile https://www.googleapis.com/auth/calendar.events.readonly", include_granted_scopes: false });
      await app.native.emit("message", { type: "google_oauth_code", payload: { code: `C-${attempt}`, redirect_uri: REDIRECT_URI, state: request.state } });
    };

    // A failed exchange says so, and the menu is offered again.
    await choose(page, "Google Calendar");
    expect(await page.getByRole("button", { name: "Connecting…" }).isDisabled()).toBe(true);
    await sendCode(1);
    await page.getByText("Something went wrong. Please try again.").waitFor(WAIT);

    // The main window, whose calendar monitor reads the user record, is told at once.
    app.native.answer("plugin:autostart|enable", () => null);
    await page.evaluate(() => localStorage.setItem("hasAudioPermissions.v2", "true"));
    const main = await app.openWindow("main", "/index.html");
    await main.locator('[data-page="idle"]').waitFor({ state: "attached", ...WAIT });
    await app.native.waitForListener("main", "current-user-changed");
    const mainFetches = () => app.service.received("GET", "/api/v1/user").length;
    const before = mainFetches();

    await choose(page, "Google Calendar");
    await sendCode(2);
    await page.locator(".greeting-carousel").waitFor({ state: "detached", ...WAIT });
    // The search window's own refetch and the main window's.
    await expect.poll(mainFetches, WAIT).toBeGreaterThanOrEqual(before + 2);
    await expect.poll(() => app.service.received("GET", "/api/v1/user/calendar_events").length, WAIT).toBeGreaterThan(0);
    expect(app.service.received("POST", "/api/v1/auth/exchange_google_auth_code").map((r) => r.json())).toEqual([
      { code: "C-1", redirect_uri: REDIRECT_URI },
      { code: "C-2", redirect_uri: REDIRECT_URI },
    ]);
  });

  it("connects Outlook in the integrations window, which closes once the service has the calendar", async () => {
    const { app, page, connect } = await searchWithoutCalendar();
    app.service.on("POST", "/auth/microsoft_graph", (request) => {
      // The account is connected once the service has the form; the next check sees it.
      if (request.body === "auth_token=T-1") connect();
      return { body: "<html><body><h1>Outlook connected</h1></body></html>", headers: { "Content-Type": "text/html" } };
    });
    await choose(page, "Microsoft Outlook");
    await expect.poll(() => app.native.callsOf("plugin:webview|create_webview_window", "search").length, WAIT).toBe(1);
    const options = app.native.callsOf("plugin:webview|create_webview_window", "search")[0].args.options as Record<string, unknown>;
    expect(options).toMatchObject({ label: "integrations", url: "index.html?page=integrations&type=microsoft_graph", title: "Connect Outlook Calendar" });
    await expect.poll(() => app.native.windowLabels().includes("integrations"), WAIT).toBe(true);
    await app.native.page("integrations").getByRole("heading", { name: "Outlook connected" }).waitFor(WAIT);

    await expect.poll(() => app.native.callsOf("plugin:window|destroy", "search").map((c) => c.args.label), WAIT).toEqual(["integrations"]);
    await page.locator(".greeting-carousel").waitFor({ state: "detached", ...WAIT });
    expect(await page.locator(".toast").count()).toBe(0);
    expect(app.errors("search")).toEqual([]);
  });
});
