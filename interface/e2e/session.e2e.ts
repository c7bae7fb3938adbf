import { describe, expect, it } from "vitest";
import { ONBOARDED, startApp, USER, UUID_V4 } from "./support/fixtures";

const PROBE = "/e2e/probe/probe.html?page=search";

describe("the request layer against the service", () => {
  it("sends the client headers and the session header of the native half", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.native.status = "authenticated";
    app.native.token = "T-1";
    app.service.reply("GET", "/api/v1/user", { body: USER });
    const page = await app.openWindow("main", "/index.html");
    await page.locator('[data-page="idle"]').waitFor();

    const [request] = app.service.received("GET", "/api/v1/user");
    expect(request.headers).toMatchObject({
      "x-client-name": "windows",
      "x-client-version": "2.3.6",
      "content-type": "application/json",
      accept: "application/json",
      authorization: "Bearer T-1",
    });
    expect(request.headers["x-request-id"]).toMatch(UUID_V4);
    expect(request.body).toBe("");
    expect(app.errors()).toEqual([]);
  });

  it("on a refused session clears it; only the main window reloads at the sign-in page", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.native.status = "authenticated";
    app.native.token = "stale";
    app.service.reply("GET", "/api/v1/user", { status: 401, body: { error: "expired" } });
    const probe = await app.openWindow("search", PROBE);
    await probe.waitForFunction(() => "probe" in window);

    const answer = await probe.evaluate(() => (window as any).probe.request("/api/v1/user"));
    expect(answer).toMatchObject({ ok: false, name: "ApiError", message: "Unauthorized", status: 401 });
    expect(answer.requestId).toMatch(UUID_V4);
    expect(app.native.callsOf("auth_clear", "search")).toHaveLength(1);
    expect(new URL(probe.url()).pathname).toBe("/e2e/probe/probe.html");

    // The main window meets the same refusal and moves itself to the sign-in page.
    app.native.status = "authenticated";
    app.native.token = "stale";
    const main = await app.openWindow("main", "/index.html");
    await main.getByRole("heading", { name: "Sign in or create an account to continue" }).waitFor();
    expect(new URL(main.url()).pathname).toBe("/auth");
    expect(app.native.callsOf("auth_clear", "main").length).toBeGreaterThan(0);
    expect(app.native.status).toBe("anonymous");
  });

  it("shows the unavailable-service screen during an outage and leaves it when the health check passes", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.native.status = "authenticated";
    app.native.token = "T-1";
    app.service.reply("GET", "/api/v1/user", { status: 503, body: "<html>down</html>" });
    app.service.reply("GET", "/up", { status: 503 });
    const main = await app.openWindow("main", "/index.html", { clock: true });
    await main.getByRole("heading", { name: "Murmurscope is unavailable" }).waitFor();
    await main.getByText("Next automatic retry in 30 seconds").waitFor();
    expect(app.service.received("GET", "/up").length).toBeGreaterThan(0);

    await main.clock.runFor(1000);
    await main.getByText("Next automatic retry in 29 seconds").waitFor();

    app.service.reply("GET", "/up", { status: 200, body: { status: "ok" } });
    app.service.reply("GET", "/api/v1/user", { body: USER });
    await main.clock.runFor(29_000);
    await main.locator('[data-page="idle"]').waitFor();
    expect(new URL(main.url()).pathname).toBe("/");
  });

  it("a window other than main hands an outage to the main window", async () => {
    const app = await startApp();
    const main = await app.openWindow("main", "/index.html");
    await main.locator('[data-page="auth"]').waitFor();
    await app.native.waitForListener("main", "api-unresponsive");
    app.service.reply("GET", "/api/v1/user", { status: 500 });
    app.service.reply("GET", "/up", { status: 502 });
    const probe = await app.openWindow("search", PROBE);
    await probe.waitForFunction(() => "probe" in window);

    expect(await probe.evaluate(() => (window as any).probe.outage())).toBe("HealthCheckError");
    await main.getByRole("heading", { name: "Murmurscope is unavailable" }).waitFor();
    expect(new URL(main.url()).pathname).toBe("/api-unresponsive");
    expect(new URL(probe.url()).pathname).toBe("/e2e/probe/probe.html");
  });
});
