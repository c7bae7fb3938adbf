import { describe, expect, it } from "vitest";
import { CommandError } from "./support/fake-native";
import { startApp, USER, UUID_V4 } from "./support/fixtures";
import { API_HOST } from "./support/hosts";

// The machine may be loaded: the waits end at what they wait for.
const WAIT = { timeout: 30_000 };

const LOG_PATH = "/home/ada/.local/share/murmurscope/logs/logs.log";
const UPLOAD = `http://${API_HOST}/bucket/logs-1`;

async function feedbackApp() {
  const app = await startApp();
  app.native.status = "authenticated";
  app.native.token = "T-1";
  app.service.reply("GET", "/api/v1/user", { body: USER });
  app.service.reply("POST", "/api/v1/desktop/logs_upload_url", { body: { logs_upload_url: UPLOAD } });
  app.service.reply("PUT", "/bucket/logs-1", { status: 200 });
  app.service.reply("POST", "/api/v1/lumivex/feedback", { status: 201, body: {} });
  app.native.answer("plugin:path|resolve_directory", (args) => (args.directory === "AppLog" ? LOG_PATH.replace("/logs.log", `/${String(args.path)}`) : ""));
  app.native.answer("plugin:fs|read_text_file", (args) => {
    if (args.path !== LOG_PATH) throw new CommandError("forbidden path");
    return "line one\nline two\n";
  });
  return app;
}

describe("the feedback window", () => {
  it("uploads the log, posts the text with its facts, then brings the search window back", async () => {
    const app = await feedbackApp();
    const page = await app.openWindow("feedback", "/index.html?page=feedback", { clock: true });
    await page.getByPlaceholder("What's working well in Murmurscope? What could be better?").fill("  Great app  ");
    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.getByText("Feedback sent, thanks!").waitFor();

    const [put] = app.service.received("PUT", "/bucket/logs-1");
    expect(put.body).toBe("line one\nline two\n");
    expect(put.headers["content-type"]).toBe("application/text");
    expect(put.headers["x-request-id"]).toMatch(UUID_V4);
    expect(put.headers.authorization).toBeUndefined();
    const [post] = app.service.received("POST", "/api/v1/lumivex/feedback");
    expect(post.json()).toEqual({
      body: "Great app\n------------\nplatform=linux\nsys_version=12\napp_version=2.3.6\npath=/index.html",
      logs_upload_url: UPLOAD,
    });

    await page.clock.runFor(1500);
    await expect.poll(() => app.native.callsOf("plugin:window|destroy", "feedback").length, WAIT).toBe(1);
    expect(app.native.callsOf("plugin:event|emit_to", "feedback").map((c) => [c.args.target, c.args.event])).toContainEqual(["search", "reopen-search"]);
    expect(app.errors()).toEqual([]);
  });

  it("sends nothing without the log and says so; a text of spaces sends nothing at all", async () => {
    const app = await feedbackApp();
    app.native.answer("plugin:fs|read_text_file", () => {
      throw new CommandError("failed to open logs.log: No such file or directory");
    });
    const page = await app.openWindow("feedback", "/index.html?page=feedback");
    const area = page.getByPlaceholder("What's working well in Murmurscope? What could be better?");
    await area.fill("   ");
    await page.getByRole("button", { name: "Send feedback" }).click();
    await area.fill("It broke");
    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.getByText("Failed to send feedback, please try again later.").waitFor();
    expect(app.service.received("POST", "/api/v1/desktop/logs_upload_url")).toHaveLength(1);
    expect(app.service.received("POST", "/api/v1/lumivex/feedback")).toHaveLength(0);
    expect(await area.inputValue()).toBe("It broke");
  });
});
