import { describe, expect, it } from "vitest";
import { startApp, USER } from "./support/fixtures";
import { API_HOST } from "./support/hosts";

// The machine may be loaded: the waits end at what they wait for.
const WAIT = { timeout: 30_000 };

describe("connecting an integration", () => {
  it("posts the session token only in the form body and ends when the completion test succeeds", async () => {
    const app = await startApp();
    app.native.status = "authenticated";
    app.native.token = "T-secret";
    app.service.reply(
      "GET",
      "/api/v1/user",
      { body: { ...USER, has_synced_calendar: false } },
      { body: { ...USER, has_synced_calendar: false } },
      { body: { ...USER, has_synced_calendar: true } },
    );
    app.service.reply("POST", "/auth/microsoft_graph", { body: "<html><body><h1>Outlook connected</h1></body></html>", headers: { "Content-Type": "text/html" } });
    const caller = await app.openWindow("search", "/e2e/probe/widgets.html?page=search");
    await caller.waitForFunction(() => "widgets" in window);
    await caller.evaluate(() => (window as any).widgets.connectOutlook());

    const integrations = () => app.native.page("integrations");
    await expect.poll(() => app.service.received("POST", "/auth/microsoft_graph").length, WAIT).toBe(1);
    const [form] = app.service.received("POST", "/auth/microsoft_graph");
    expect(form.query.get("origin")).toBe("lumivex://");
    expect(form.headers["content-type"]).toBe("application/x-www-form-urlencoded");
    expect(form.body).toBe("auth_token=T-secret");
    await integrations().getByRole("heading", { name: "Outlook connected" }).waitFor();
    expect(new URL(integrations().url()).host).toBe(API_HOST);

    // Checks run 0, 1 and 3 s after the start.
    await expect.poll(() => caller.evaluate(() => (window as any).widgets.outcome), WAIT).toEqual(["success"]);
    expect(app.native.callsOf("plugin:window|destroy", "search").map((c) => c.args.label)).toEqual(["integrations"]);
    const [created] = app.native.callsOf("plugin:webview|create_webview_window", "search");
    const options = created.args.options as { url: string; title: string };
    expect(options).toMatchObject({ url: "index.html?page=integrations&type=microsoft_graph", title: "Connect Outlook Calendar" });
    expect(JSON.stringify(app.native.calls)).not.toContain("T-secret");
    expect(app.service.received("GET", "/api/v1/user").length).toBeGreaterThanOrEqual(3);
    expect(app.errors("search")).toEqual([]);
  });
});
