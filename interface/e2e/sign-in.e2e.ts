import { describe, expect, it } from "vitest";
import { CommandError } from "./support/fake-native";
import { ONBOARDED, startApp, USER } from "./support/fixtures";

const SIGN_IN_HEADING = "Sign in or create an account to continue";
const REDIRECT_URI = "http://127.0.0.1:51789/callback";

describe("sign-in", () => {
  it("Google sign-in accepts the code of this attempt only, and only once", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.service.reply("POST", "/api/v1/auth/google", { body: { auth_token: "T-google" } });
    app.service.reply("GET", "/api/v1/user", { body: USER });
    const main = await app.openWindow("main", "/index.html");
    await main.getByRole("heading", { name: SIGN_IN_HEADING }).waitFor();
    await app.native.waitForListener("main", "message");

    await main.getByRole("button", { name: "Continue with Google" }).click();
    await expect.poll(() => app.native.callsOf("start_google_oauth").length).toBe(1);
    const { request } = app.native.callsOf("start_google_oauth")[0].args as {
      request: { client_id: string; scope: string; include_granted_scopes: boolean; state: string };
    };
    expect(request).toMatchObject({ scope: "openid email profile", include_granted_scopes: false });
    expect(request.state).toMatch(/^[0-9a-f-]{36}$/);

    const code = (state?: string) => ({ type: "google_oauth_code", payload: { code: "C-1", redirect_uri: REDIRECT_URI, state } });
    await app.native.emit("message", code("not-the-nonce"));
    await app.native.emit("message", code(undefined));
    await expect
      .poll(() => app.errors("main").filter((l) => l.text === "[useSignInWithGoogle] OAuth state mismatch").length)
      .toBe(2);
    expect(app.service.received("POST", "/api/v1/auth/google")).toHaveLength(0);

    await app.native.emit("message", code(request.state));
    await app.native.emit("message", code(request.state));
    await main.locator('[data-page="idle"]').waitFor();
    const exchanges = app.service.received("POST", "/api/v1/auth/google");
    expect(exchanges).toHaveLength(1);
    expect(exchanges[0].json()).toEqual({ code: "C-1", redirect_uri: REDIRECT_URI });
    expect(exchanges[0].headers).not.toHaveProperty("x-request-id");
    expect(app.native.callsOf("auth_set_token").map((c) => c.args)).toEqual([{ token: "T-google" }]);
  });

  it("shows and sizes the sign-in window, and shows it even when sizing fails", async () => {
    const app = await startApp();
    app.native.answer("plugin:window|set_size", () => {
      throw new CommandError("resize refused");
    });
    const main = await app.openWindow("main", "/index.html");
    await main.getByRole("heading", { name: SIGN_IN_HEADING }).waitFor();
    await expect.poll(() => app.native.isVisible("main")).toBe(true);
    expect(app.native.callsOf("plugin:window|set_size")[0].args).toEqual({ value: { type: "Logical", width: 1280, height: 800 } });
    expect(app.native.callsOf("plugin:window|center").length).toBeGreaterThan(0);
    await expect.poll(() => app.native.callsOf("plugin:window|set_focus").length).toBeGreaterThan(0);
  });

  it("e-mail sign-in waits for the link and offers the web-mail inboxes", async () => {
    const app = await startApp();
    app.service.reply("POST", "/api/v1/auth/email", { status: 204 });
    const main = await app.openWindow("main", "/index.html");
    await main.getByPlaceholder("Enter your work email").fill("ada@example.test");
    await main.getByRole("button", { name: "Continue", exact: true }).click();
    await main.getByText("We sent a sign-in link to").waitFor();
    expect(app.service.received("POST", "/api/v1/auth/email")[0].json()).toEqual({
      email: "ada@example.test",
      redirect_url: "http://web.test/auth/success",
    });
    await main.getByRole("button", { name: "Open Outlook" }).click();
    await expect.poll(() => app.native.opened.at(-1)).toContain("login_hint=ada%40example.test");

    // Resend sends the link once more to the same address and keeps waiting for it.
    await main.getByRole("button", { name: "Resend" }).click();
    await main.getByRole("status").filter({ hasText: "We sent another link." }).waitFor();
    expect(app.service.received("POST", "/api/v1/auth/email").map((r) => r.json())).toEqual([
      { email: "ada@example.test", redirect_url: "http://web.test/auth/success" },
      { email: "ada@example.test", redirect_url: "http://web.test/auth/success" },
    ]);
    expect(await main.getByText("We sent a sign-in link to").count()).toBe(1);
    // A refused resend says so on the form, with the address kept to try again.
    app.service.reply("POST", "/api/v1/auth/email", { status: 422, body: { error: "no" } });
    await main.getByRole("button", { name: "Resend" }).click();
    await main.getByText("Something went wrong. Try that again.").waitFor();
    expect(await main.getByPlaceholder("Enter your work email").inputValue()).toBe("ada@example.test");
    // And another address can be given from the waiting page.
    app.service.reply("POST", "/api/v1/auth/email", { status: 204 });
    await main.getByRole("button", { name: "Continue", exact: true }).click();
    await main.getByRole("button", { name: "Use a different email" }).click();
    await main.getByPlaceholder("Enter your work email").waitFor();
  });

  it("a deep link with a token signs the window in and keeps the campaign data without the token", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.service.reply("GET", "/api/v1/user", { body: USER });
    app.service.reply("PATCH", "/api/v1/user", { body: USER });
    const main = await app.openWindow("main", "/index.html");
    await main.getByRole("heading", { name: SIGN_IN_HEADING }).waitFor();
    await app.native.waitForListener("main", "deep-link-received");

    await app.native.setSession("T-link");
    await app.native.emit("deep-link-received", JSON.stringify(["lumivex://auth/token?token=T-link&utm_source=news"]));
    await main.locator('[data-page="idle"]').waitFor();
    await expect.poll(() => app.service.received("PATCH", "/api/v1/user").length).toBe(1);
    expect(app.service.received("PATCH", "/api/v1/user")[0].json()).toEqual({
      user_utm: { utm_source: "news", full_utms: { utm_source: "news" } },
    });
    expect(app.service.requests.some((r) => r.body.includes("T-link"))).toBe(false);
  });

  it("a sign-in with no tray icon shows the search window, once", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.native.shell.menus.trayPresent = false;
    app.service.reply("GET", "/api/v1/user", { body: USER });
    app.service.reply("PATCH", "/api/v1/user", { body: USER });
    const main = await app.openWindow("main", "/index.html");
    await main.getByRole("heading", { name: SIGN_IN_HEADING }).waitFor();
    await app.native.waitForListener("main", "deep-link-received");

    await app.native.setSession("T-link");
    await app.native.emit("deep-link-received", JSON.stringify(["lumivex://auth/token?token=T-link"]));
    await main.locator('[data-page="idle"]').waitFor();
    await expect.poll(() => app.native.created.map((o) => o.label)).toEqual(["search"]);
    await expect.poll(() => app.native.isVisible("search")).toBe(true);
    // The sign-in's request is gone from the history entry: after a reload the frame opens nothing.
    await expect.poll(() => main.evaluate(() => (window.history.state as { usr?: unknown } | null)?.usr ?? null)).toBeNull();
    const before = app.native.calls.length;
    const since = () => app.native.calls.slice(before).filter((c) => c.label === "main");
    await main.reload();
    // The frame announces the recording state after its other start-up effects have begun.
    await expect.poll(() => since().some((c) => c.cmd === "plugin:event|emit" && c.args.event === "recording-status-changed")).toBe(true);
    expect(since().filter((c) => c.cmd.startsWith("plugin:window|") && c.args.label === "search")).toEqual([]);
    expect(app.errors("main")).toEqual([]);
  });

  it.each([
    ["a signed-out user", "/auth", "anonymous", {}, USER],
    ["a user without audio permission", "/onboarding/welcome", "authenticated", {}, USER],
    ["a user who needs onboarding", "/onboarding/welcome", "authenticated", ONBOARDED, { ...USER, needs_onboarding: true }],
  ])("the protected route sends %s to %s", async (_name, path, status, storage, user) => {
    const app = await startApp({ storage });
    app.native.status = status;
    app.native.token = status === "authenticated" ? "T-1" : null;
    app.service.reply("GET", "/api/v1/user", { body: user });
    const main = await app.openWindow("main", "/index.html");
    await main.waitForURL((url) => url.pathname === path);
  });
});
