import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GoogleNonce } from "../../src/auth/google";
import { campaignRecord, deepLinkUrls, handleDeepLink } from "../../src/auth/deep-link";
import { AuthStatus, AuthStore, toAuthState } from "../../src/api/auth-store";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";

describe("GoogleNonce", () => {
  const message = (state: unknown, extra: Record<string, unknown> = {}) => ({
    type: "google_oauth_code",
    payload: { code: "C", redirect_uri: "http://127.0.0.1:51789/callback", state, ...extra },
  });

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("accepts the code of the current attempt exactly once", () => {
    const nonce = new GoogleNonce();
    const state = nonce.begin();
    expect(nonce.accept(message(state))).toEqual({ code: "C", redirectUri: "http://127.0.0.1:51789/callback" });
    expect(nonce.accept(message(state))).toBeNull();
  });

  it("drops a code of an earlier attempt once a new one began", () => {
    const nonce = new GoogleNonce();
    const first = nonce.begin();
    const second = nonce.begin();
    expect(nonce.accept(message(first))).toBeNull();
    expect(console.error).toHaveBeenCalledWith("[useSignInWithGoogle] OAuth state mismatch");
    expect(nonce.accept(message(second))).not.toBeNull();
  });

  it.each([
    ["an unsolicited code (no attempt)", null, message("anything")],
    ["a missing state", "begin", message(undefined)],
    ["a state that only starts like the nonce", "prefix", null],
    ["another type", "begin", { ...message("x"), type: "other" }],
    ["no code", "begin", message("x", { code: undefined })],
    ["no payload", "begin", { type: "google_oauth_code" }],
  ])("drops %s", (_name, setup, given) => {
    const nonce = new GoogleNonce();
    let payload = given;
    if (setup !== null) {
      const state = nonce.begin();
      if (setup === "prefix") payload = message(state.slice(0, 8));
    }
    expect(nonce.accept(payload)).toBeNull();
  });
});

describe("deep links", () => {
  it.each([
    ["a JSON list", JSON.stringify(["lumivex://auth/token?token=T"]), ["lumivex://auth/token?token=T"]],
    ["a JSON list of two", JSON.stringify(["a://x", "b://y"]), ["a://x", "b://y"]],
    ["a JSON text", JSON.stringify("lumivex://auth/token?token=T"), ["lumivex://auth/token?token=T"]],
    ["a bare URL", "lumivex://auth/token?token=T", ["lumivex://auth/token?token=T"]],
    ["a JSON number", "42", ["42"]],
  ])("%s gives its URLs", (_name, payload, urls) => {
    expect(deepLinkUrls(payload)).toEqual(urls);
  });

  const run = (payload: string) => {
    const actions = { logEvent: vi.fn(), updateUserUtm: vi.fn() };
    handleDeepLink(payload, actions);
    return actions;
  };

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("logs the sign-in without the token and keeps the campaign data", () => {
    const actions = run(JSON.stringify(["lumivex://auth/token?token=SECRET&utm_source=news"]));
    expect(actions.logEvent).toHaveBeenCalledExactlyOnceWith("Auth_LoginCompleted", "email", { utm_source: "news" });
    const params = actions.updateUserUtm.mock.calls[0][0] as URLSearchParams;
    expect(campaignRecord(params)).toEqual({ utm_source: "news", full_utms: { utm_source: "news" } });
    expect(JSON.stringify(actions.logEvent.mock.calls)).not.toContain("SECRET");
  });

  it.each([
    ["two URLs", JSON.stringify(["a://x/token?token=1", "a://x/token?token=2"]), "🚨 Expected 1 deep-link url, but got 2", false],
    ["an unparsable URL", JSON.stringify(["not a url"]), "🚨 Failed to parse deep-link url", false],
    ["a /token link without token", JSON.stringify(["lumivex://auth/token?utm_source=s"]), "🚨 auth url did not contain token", true],
  ])("refuses %s with the console text", (_name, payload, text, updates) => {
    const actions = run(payload);
    expect(console.error).toHaveBeenCalledWith(...(text.includes("parse") ? [text, expect.anything()] : [text]));
    expect(actions.logEvent).not.toHaveBeenCalled();
    expect(actions.updateUserUtm).toHaveBeenCalledTimes(updates ? 1 : 0);
  });

  it("leaves links of other paths alone", () => {
    const actions = run(JSON.stringify(["lumivex://auth/other?token=T"]));
    expect(actions.logEvent).not.toHaveBeenCalled();
    expect(actions.updateUserUtm).not.toHaveBeenCalled();
  });

  it("puts the seven named fields in the record and everything but the token in full_utms", () => {
    const params = new URLSearchParams("token=T&utm_campaign=c&ps_xid=x&ref=r");
    expect(campaignRecord(params)).toEqual({ utm_campaign: "c", ps_xid: "x", full_utms: { utm_campaign: "c", ps_xid: "x", ref: "r" } });
  });
});

describe("AuthStore", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => {
    delete window.__MURMURSCOPE_BRIDGE__;
  });

  it.each([
    [{ status: "anonymous" }, AuthStatus.Anonymous],
    [{ status: "provisioned" }, AuthStatus.Provisioned],
    [{ status: "authenticated" }, AuthStatus.Authenticated],
    [{ status: "weird" }, AuthStatus.Checking],
    [null, AuthStatus.Checking],
  ])("maps %j to %s", (answer, status) => {
    expect(toAuthState(answer)).toEqual({ status });
  });

  it("starts at checking and follows the answers of the commands it invokes", async () => {
    const store = new AuthStore();
    const seen: AuthStatus[] = [];
    store.subscribeWithSelector((s) => s.status, (status) => seen.push(status));
    expect(store.status).toBe(AuthStatus.Checking);
    bridge.answer("auth_set_token", { status: "authenticated" }).answer("auth_sign_out", { status: "anonymous" });
    await store.setToken("T");
    await store.setToken("T");
    await store.signOut();
    expect(seen).toEqual([AuthStatus.Authenticated, AuthStatus.Anonymous]);
    expect(bridge.callsOf("auth_set_token")).toEqual([{ token: "T" }, { token: "T" }]);
  });

  it.each([
    [{ Authorization: "Bearer abc" }, "abc"],
    [{ Authorization: "Basic abc" }, null],
    [null, null],
  ])("reads the token out of the header %j", async (header, token) => {
    bridge.answer("auth_get_header", header);
    await expect(new AuthStore().getToken()).resolves.toBe(token);
  });
});
