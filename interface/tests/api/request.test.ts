import { beforeEach, describe, expect, it, vi } from "vitest";
import { config } from "../../src/config";
import { apiRequest, checkServerHealth, uploadToS3 } from "../../src/api/request";
import { ApiError, HealthCheckError } from "../../src/api/errors";
import type { FakeService } from "../../e2e/support/fake-service";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";
import { serviceServerForFile } from "../support/service-server";

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const services = serviceServerForFile();
const server = { get base() { return services.server().base; } };
let bridge: FakeBridge;
let service: FakeService;

beforeEach(() => {
  service = services.current();
  bridge = installFakeBridge().answer("auth_clear", { status: "anonymous" });
});

describe("apiRequest", () => {
  it("sends the client headers, a new request id each time, and the session header only when signed in", async () => {
    service.reply("POST", "/api/v1/captures", { body: { id: "c1" } });
    bridge.answer("auth_get_header", { Authorization: "Bearer T" });
    await expect(apiRequest("/api/v1/captures", "POST", { data: { title: "t" } })).resolves.toEqual({ id: "c1" });
    bridge.answer("auth_get_header", null);
    await apiRequest("/api/v1/captures", "POST");

    const [signedIn, signedOut] = service.received("POST", "/api/v1/captures");
    expect(signedIn.headers).toMatchObject({
      "x-client-name": "windows",
      "x-client-version": "2.3.6",
      "content-type": "application/json",
      accept: "application/json",
      authorization: "Bearer T",
    });
    expect(signedIn.json()).toEqual({ title: "t" });
    expect(signedOut.headers).not.toHaveProperty("authorization");
    expect(signedOut.body).toBe("");
    expect(signedIn.headers["x-request-id"]).toMatch(UUID_V4);
    expect(signedOut.headers["x-request-id"]).toMatch(UUID_V4);
    expect(signedIn.headers["x-request-id"]).not.toBe(signedOut.headers["x-request-id"]);
  });

  it("puts GET params in the query, a list once per element, and sends no body", async () => {
    service.reply("GET", "/api/v1/chat_threads", { body: [] });
    await apiRequest("/api/v1/chat_threads", "GET", { params: { "subject_types[]": ["a", "b"], page: 2 }, data: { x: 1 } });
    const [request] = service.received("GET", "/api/v1/chat_threads");
    expect(request.query.getAll("subject_types[]")).toEqual(["a", "b"]);
    expect(request.query.get("page")).toBe("2");
    expect(request.body).toBe("");
  });

  it("only uses the scheme, host and port of the API base", async () => {
    config.apiBase = server.base.replace("/api/v1/", "/somewhere/else/?q=1");
    service.reply("GET", "/api/v1/user", { body: { id: "u" } });
    try {
      await expect(apiRequest("/api/v1/user")).resolves.toEqual({ id: "u" });
    } finally {
      config.apiBase = server.base;
    }
  });

  it.each([
    ["204 with a body", "GET", { status: 204 }, {}],
    ["DELETE with a JSON body", "DELETE", { body: { deleted: true } }, {}],
    ["text/plain", "GET", { body: "hello" }, {}],
    ["blank JSON", "GET", { body: "  ", headers: { "Content-Type": "application/json" } }, {}],
    ["unparsable JSON", "GET", { body: "{bad", headers: { "Content-Type": "application/json" } }, {}],
    ["JSON", "GET", { body: { a: 1 } }, { a: 1 }],
  ] as const)("a %s answer gives %j", async (_name, method, reply, expected) => {
    service.reply(method, "/api/v1/thing", reply);
    await expect(apiRequest("/api/v1/thing", method)).resolves.toEqual(expected);
  });

  it("gives pagination from the headers when per_page was asked, 0 where one is missing", async () => {
    service.reply("GET", "/api/v1/chat_threads", { body: [1], headers: { "x-total-pages": "4", "x-current-page": "2" } });
    await expect(apiRequest("/api/v1/chat_threads", "GET", { params: { per_page: 10 } })).resolves.toEqual({
      data: [1],
      pagination: { total_pages: 4, current_page: 2, next_page: 0 },
    });
  });
});

describe("failures", () => {
  it("a refused session clears it natively and fails with Unauthorized, without a health check", async () => {
    service.reply("GET", "/api/v1/user", { status: 401, body: { error: "expired" } });
    const error = await apiRequest("/api/v1/user").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ name: "ApiError", message: "Unauthorized", status: 401, responseText: undefined });
    expect((error as ApiError).requestId).toBe(service.requests[0].headers["x-request-id"]);
    expect(bridge.callsOf("auth_clear")).toHaveLength(1);
    expect(service.received("GET", "/up")).toHaveLength(0);
  });

  it("a 4xx carries the JSON error member and checks no health", async () => {
    service.reply("GET", "/api/v1/captures/x", { status: 404, body: { error: "nope" } });
    await expect(apiRequest("/api/v1/captures/x")).rejects.toMatchObject({
      name: "ApiError",
      status: 404,
      responseText: "nope",
      message: `HTTP error requesting '${server.base.replace("/api/v1/", "")}/api/v1/captures/x' status: 404`,
    });
    expect(service.received("GET", "/up")).toHaveLength(0);
  });

  it.each([
    ["healthy", { status: 200 }, "ApiError"],
    ["unhealthy", { status: 503 }, "HealthCheckError"],
  ] as const)("a 502 HTML page with a %s service gives %s", async (_name, health, expected) => {
    service.reply("GET", "/api/v1/user", { status: 502, body: "<html>bad gateway</html>", headers: { "Content-Type": "text/html" } });
    service.reply("GET", "/up", health);
    const error = await apiRequest("/api/v1/user").catch((e: unknown) => e);
    expect((error as Error).name).toBe(expected);
    if (expected === "ApiError") expect((error as ApiError).responseText).toBe("<html>bad gateway</html>");
    else expect((error as HealthCheckError).message).toBe("API health check failed: 503");
    expect(service.received("GET", "/up")).toHaveLength(1);
  });

  it("no answer at all: the network error while healthy, else a HealthCheckError", async () => {
    vi.spyOn(globalThis, "fetch").mockImplementation(async (input, init) => {
      if (String(input).endsWith("/up")) return new Response("{}", { status: 200 });
      void init;
      throw new TypeError("Failed to fetch");
    });
    await expect(apiRequest("/api/v1/user")).rejects.toThrow("Failed to fetch");
    vi.mocked(globalThis.fetch).mockRejectedValue(new TypeError("Failed to fetch"));
    const error = await apiRequest("/api/v1/user").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HealthCheckError);
    expect(error).toMatchObject({ message: "API health check failed" });
    expect((error as HealthCheckError).originalError).toBeInstanceOf(TypeError);
  });

  it("checkServerHealth sends Accept JSON to /up", async () => {
    service.reply("GET", "/up", { status: 200 });
    await expect(checkServerHealth(new Error("x"))).resolves.toBeUndefined();
    expect(service.received("GET", "/up")[0].headers.accept).toBe("application/json");
  });
});

describe("uploadToS3", () => {
  it("PUTs with the content type and a request id only, and fails with the status", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    service.reply("PUT", "/bucket/a", { status: 200 }, { status: 403, body: "denied" });
    const url = server.base.replace("/api/v1/", "/bucket/a");
    await uploadToS3("text/plain", "hello", url);
    await expect(uploadToS3("text/plain", "hello", url)).rejects.toMatchObject({
      message: "Upload failed: 403 Forbidden",
      status: 403,
      responseText: "denied",
    });
    const [first] = service.received("PUT", "/bucket/a");
    expect(first.body).toBe("hello");
    expect(first.headers["content-type"]).toBe("text/plain");
    expect(first.headers).not.toHaveProperty("authorization");
    expect(console.warn).toHaveBeenCalledWith(`📤 uploaded with X-Request-ID: ${first.headers["x-request-id"]}`);
  });
});
