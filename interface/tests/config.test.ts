import { afterEach, describe, expect, it, vi } from "vitest";

async function configWithPage(content: string | null) {
  document.head.querySelectorAll('meta[name="murmurscope-settings"]').forEach((meta) => meta.remove());
  if (content !== null) {
    const meta = document.createElement("meta");
    meta.name = "murmurscope-settings";
    meta.content = content;
    document.head.append(meta);
  }
  vi.resetModules();
  return import("../src/config");
}

afterEach(() => {
  document.head.querySelectorAll('meta[name="murmurscope-settings"]').forEach((meta) => meta.remove());
});

describe("config", () => {
  it("takes every address the page was given over the compiled-in one", async () => {
    const page = {
      apiBase: "https://localhost:4431/api/v1/",
      webAppUrl: "https://localhost:4432",
      webSite: "https://localhost:4433",
      searchHost: "https://localhost:4434",
      analyticsHost: "https://localhost:4435",
      analyticsKey: "",
      errorReportingDsn: "https://0123@localhost:4436/7",
      googleClientId: "test-client",
      helpCenterUrl: "https://localhost:4437",
    };
    const { config, PRODUCT_UPDATES_URL } = await configWithPage(JSON.stringify(page));
    expect(config).toMatchObject(page);
    expect(PRODUCT_UPDATES_URL).toBe("https://localhost:4433/product-updates");
  });

  it.each([
    ["no settings", null],
    ["unreadable settings", "{not json"],
    ["a value of another type", JSON.stringify({ apiBase: 7 })],
  ])("keeps the compiled-in defaults with %s", async (_name, content) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { config } = await configWithPage(content);
    expect(config.apiBase).toBe("https://api.murmurscope.com/api/v1/");
    expect(config.webAppUrl).toBe("https://app.murmurscope.com");
    expect(error).toHaveBeenCalledTimes(content === "{not json" ? 1 : 0);
  });
});
