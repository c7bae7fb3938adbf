import { createServer, type AddressInfo, type Socket } from "node:net";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeService } from "../../e2e/support/fake-service";
import { API_KEY_CACHE_TIME, CACHE_TIME, MAX_CACHED_ANSWERS, SEARCH_KEY_HEADER, SearchSession } from "../../src/search/search-client";
import { getArtifactDisplayTitle, getArtifactIconType } from "../../src/search/artifact-icon";
import { highlightParts } from "../../src/search/SearchHighlight";
import { timeAgoInWords } from "../../src/lib/text-format";
import { config } from "../../src/config";
import { openWebAppUrl } from "../../src/integrations/web-app";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";
import { serviceServerForFile } from "../support/service-server";

const services = serviceServerForFile();
let service: FakeService;
let bridge: FakeBridge;
let now = 0;
const clock = () => now;

const hit = (document: Record<string, unknown>, text_match = 1) => ({ document, text_match });

beforeEach(() => {
  now = 1_000_000;
  service = services.current();
  bridge = installFakeBridge().answer("auth_get_header", { Authorization: "Bearer S" });
});

function session(timeoutMs?: number): SearchSession {
  return new SearchSession(undefined, clock, new URL(services.server().base).origin, timeoutMs);
}

describe("searchAcrossCollections", () => {
  it("sends one multi-search with the key in a header and sorts rows newest first, meetings first on a tie", async () => {
    service.reply("GET", "/api/v1/user/search_token", { body: { token: "key-1" } });
    service.reply("POST", "/multi_search", {
      body: {
        results: [
          { hits: [hit({ id: "m1", hashid: "h1", title: "Old", timestamp: 10 }, 99), hit({ id: "m2", hashid: "h2", title: "Tie", timestamp: 20 })] },
          { hits: [hit({ id: "a1", hashid: "x1", title: "Tie art", kind: "document", timestamp: 20 }), hit({ id: "a2", hashid: "x2", title: "New", kind: "html", timestamp: 30 })] },
        ],
      },
    });
    const rows = await session().searchAcrossCollections("plan");
    expect(rows.map((row) => `${row.type}:${row.data.id}`)).toEqual(["artifact:a2", "recording:m2", "artifact:a1", "recording:m1"]);

    const [request] = service.received("POST", "/multi_search");
    expect(request.headers[SEARCH_KEY_HEADER.toLowerCase()]).toBe("key-1");
    expect(request.query.toString()).toBe("");
    expect(request.json()).toEqual({
      searches: [
        { collection: "Recording", q: "plan", query_by: "title,gist,participant_names,participant_emails", sort_by: "timestamp:desc", per_page: 10 },
        {
          collection: "Artifact",
          q: "plan",
          query_by: "title,content",
          filter_by: "kind:[document,spreadsheet,presentation,html,brand_fingerprint,image_gallery,sandbox_file]",
          sort_by: "timestamp:desc",
          per_page: 10,
        },
      ],
    });
  });

  it("keeps the key for 15 minutes and the answers for 120 s, and fetches both again afterwards", async () => {
    service.reply("GET", "/api/v1/user/search_token", { body: { token: "key-1" } }, { body: { token: "key-2" } });
    service.reply("POST", "/multi_search", { body: { results: [{ hits: [] }, { hits: [] }] } });
    const search = session();
    await search.searchAcrossCollections("a");
    await search.searchAcrossCollections("a");
    expect(service.received("POST", "/multi_search")).toHaveLength(1);
    now += CACHE_TIME;
    await search.searchAcrossCollections("a");
    expect(service.received("POST", "/multi_search")).toHaveLength(2);
    expect(service.received("GET", "/api/v1/user/search_token")).toHaveLength(1);

    now += API_KEY_CACHE_TIME;
    await search.searchAcrossCollections("a");
    expect(service.received("GET", "/api/v1/user/search_token")).toHaveLength(2);
    // A new key builds a new client, so its cache does not answer.
    expect(service.received("POST", "/multi_search").map((r) => r.headers[SEARCH_KEY_HEADER.toLowerCase()])).toEqual(["key-1", "key-1", "key-2"]);
  });

  it("holds the answers of the last CACHE_TIME only, and no more than MAX_CACHED_ANSWERS of them", async () => {
    service.reply("GET", "/api/v1/user/search_token", { body: { token: "key-1" } });
    service.reply("POST", "/multi_search", { body: { results: [{ hits: [] }, { hits: [] }] } });
    // A limit far above the test's own: a loaded machine may be slow, and no answer may be lost.
    const search = session(60_000);
    const client = await search.getClient();
    for (let i = 0; i < MAX_CACHED_ANSWERS + 5; i++) await search.searchAcrossCollections(`q${i}`);
    expect(service.received("POST", "/multi_search")).toHaveLength(MAX_CACHED_ANSWERS + 5);
    expect(client.cachedAnswers).toBe(MAX_CACHED_ANSWERS);

    now += CACHE_TIME;
    await search.searchAcrossCollections("later");
    expect(client.cachedAnswers).toBe(1);
    // A bound for a loaded machine: the fill is a hundred loopback requests, one after another.
  }, 120_000);

  it("ends a search that the service does not answer in time, with no rows and a clear error", async () => {
    // The key comes at once, so only the search itself runs into the limit (a real service's
    // key request can take longer than 100 ms on a busy machine). A search host that takes the connection and never answers; closed with the test, so no
    // late request reaches another test's service.
    const sockets: Socket[] = [];
    const silent = createServer((socket) => void sockets.push(socket));
    await new Promise<void>((resolve) => silent.listen(0, "127.0.0.1", resolve));
    const failures = vi.spyOn(console, "error").mockImplementation(() => {});
    const search = new SearchSession(async () => ({ token: "key-1" }), clock, `http://127.0.0.1:${(silent.address() as AddressInfo).port}`, 100);
    try {
      await expect(search.searchAcrossCollections("slow")).resolves.toEqual([]);
    } finally {
      sockets.forEach((socket) => socket.destroy());
      await new Promise((resolve) => silent.close(resolve));
    }
    expect(failures).toHaveBeenCalledWith("Search failed", expect.objectContaining({ message: "Search timed out after 100ms" }));
    expect((await search.getClient()).cachedAnswers).toBe(0);

    // A key request that is never answered ends the same way.
    const keyless = new SearchSession(() => new Promise(() => {}), clock, "http://127.0.0.1:1", 100);
    await expect(keyless.searchAcrossCollections("slow")).resolves.toEqual([]);
    expect(failures).toHaveBeenCalledWith("Search failed", expect.objectContaining({ message: "Search key request timed out after 100ms" }));
  });

  it("answers no rows without raising when the key or the search fails, and asks for the key again next time", async () => {
    service.reply("GET", "/api/v1/user/search_token", { status: 500, body: { error: "down" } }, { body: { token: "k" } });
    service.reply("GET", "/api/v1/health", { status: 200, body: {} });
    service.reply("POST", "/multi_search", { status: 503, body: "busy" });
    const search = session();
    await expect(search.searchAcrossCollections("a")).resolves.toEqual([]);
    await expect(search.searchAcrossCollections("a")).resolves.toEqual([]);
    expect(service.received("GET", "/api/v1/user/search_token")).toHaveLength(2);
    expect(service.received("POST", "/multi_search")).toHaveLength(1);
    await expect(search.searchAcrossCollections("   ")).resolves.toEqual([]);
    expect(service.received("POST", "/multi_search")).toHaveLength(1);
  });
});

describe("search", () => {
  it("tells a service that can't be reached apart from one that answers with an error", async () => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => {});
    // The service and its health check both fail: the request layer calls that unreachable.
    service.reply("GET", "/api/v1/user/search_token", { status: 502, body: "bad gateway" }, { body: { token: "k" } });
    service.reply("GET", "/up", { status: 503, body: {} }, { status: 200, body: {} });
    service.reply("POST", "/multi_search", { status: 500, body: "boom" });
    const search = session();
    await expect(search.search("a")).resolves.toEqual({ rows: [], unreachable: true });
    // Back, but the search host answers with an error: no rows, and no outage to tell.
    await expect(search.search("a")).resolves.toEqual({ rows: [], unreachable: false });
    // A search host nothing listens on.
    const closed = new SearchSession(async () => ({ token: "k" }), clock, "http://127.0.0.1:1");
    await expect(closed.search("a")).resolves.toEqual({ rows: [], unreachable: true });
    expect(failures).toHaveBeenCalled();
  });
});

describe("artifact rows", () => {
  it.each([
    [{ title: "quarterly-report.md", kind: "document" }, "document", "Quarterly Report"],
    [{ title: "Roadmap.xlsx", kind: "sandbox_file" }, "spreadsheet", "Roadmap"],
    [{ title: "deck-presentation.html", kind: "sandbox_file" }, "slides", "Deck Presentation"],
    [{ title: "photo.PNG", kind: "sandbox_file" }, "gallery", "Photo"],
    [{ title: "notes", kind: "sandbox_file", thumbnail_url: "http://x/t.png" }, "gallery", "Notes"],
    [{ title: "script.py", kind: "sandbox_file" }, "code", "Script"],
    [{ title: ".env", kind: "sandbox_file" }, "document", ".env"],
    [{ title: "v1.2 plan", kind: "sandbox_file" }, "document", "V1.2 plan"],
  ])("%o shows the %s icon and the title %s", (artifact, type, title) => {
    expect(getArtifactIconType(artifact)).toBe(type);
    expect(getArtifactDisplayTitle(artifact.title)).toBe(title);
  });

  const today = new Date(2026, 11, 16, 15, 0);
  it.each([
    [new Date(2026, 11, 16, 0, 30).toISOString(), "Today"],
    [new Date(2026, 11, 15, 23, 0).toISOString(), "Yesterday"],
    [new Date(2026, 11, 13, 9, 0).toISOString(), "3 days ago"],
    [new Date(2026, 9, 1, 9, 0).toISOString(), "3 months ago"],
    [new Date(2024, 11, 16, 9, 0).toISOString(), "2 years ago"],
    [new Date(2026, 11, 19, 9, 0).toISOString(), "in 3 days"],
    [undefined, ""],
    ["not a date", ""],
  ])("a row dated %s shows %j", (date, text) => {
    expect(timeAgoInWords(date, today)).toBe(text);
  });

  it("marks the trimmed query literally and case-insensitively, and nothing for a blank query", () => {
    expect(highlightParts(" a.b ", "A.B and aXb a.b")).toEqual([
      { text: "A.B", match: true },
      { text: " and aXb ", match: false },
      { text: "a.b", match: true },
    ]);
    expect(highlightParts("   ", "Plan")).toEqual([{ text: "Plan", match: false }]);
    expect(highlightParts("x", undefined)).toEqual([]);
  });
});

describe("opening a hit", () => {
  it("opens the web application without a token when none can be made, and logs why", async () => {
    bridge.answer("plugin:opener|open_url", null);
    service.reply("POST", "/api/v1/desktop/token", { status: 500, body: { error: "down" } });
    await openWebAppUrl("/meetings/h1");
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: `${config.webAppUrl.replace(/\/+$/, "")}/meetings/h1` }]);
    expect(bridge.callsOf("plugin:log|log")).toContainEqual({
      level: "warn",
      message: "Failed to create short-lived auth token, opening without token: Error: Auth request failed: 500 Internal Server Error",
    });
  });
});
