// Sign-in by deep link: the native half has already applied the link's token when
// "deep-link-received" arrives; the page only logs the sign-in and keeps the campaign data.
import type { UserUtm } from "../api/types";

const UTM_FIELDS = ["utm_content", "utm_medium", "utm_source", "utm_term", "utm_campaign", "ps_xid", "ps_partner_key"] as const;

/** The URLs of a deep-link payload: a JSON list gives its texts, a JSON text itself, else the payload. */
export function deepLinkUrls(payload: unknown): string[] {
  const text = typeof payload === "string" ? payload : JSON.stringify(payload);
  try {
    const parsed: unknown = JSON.parse(text);
    if (Array.isArray(parsed)) return parsed.filter((item): item is string => typeof item === "string");
    if (typeof parsed === "string") return [parsed];
  } catch {
    // not JSON: the payload is the URL
  }
  return [text];
}

export function campaignRecord(params: URLSearchParams): UserUtm {
  const record: UserUtm = { full_utms: {} };
  for (const [key, value] of params) {
    if (key !== "token") record.full_utms[key] = value;
  }
  for (const field of UTM_FIELDS) {
    const value = params.get(field);
    if (value !== null) record[field] = value;
  }
  return record;
}

export interface DeepLinkActions {
  logEvent: (name: string, value: unknown, data: Record<string, string>) => void;
  updateUserUtm: (params: URLSearchParams) => void;
}

/** Handles one "deep-link-received" payload; failures go to the console only (they may hold the link). */
export function handleDeepLink(payload: unknown, actions: DeepLinkActions): void {
  const urls = deepLinkUrls(payload);
  if (urls.length !== 1) {
    console.error("🚨 " + `Expected 1 deep-link url, but got ${urls.length}`);
    return;
  }
  let url: URL;
  try {
    url = new URL(urls[0]);
  } catch (error) {
    console.error("🚨 Failed to parse deep-link url", error);
    return;
  }
  if (url.pathname !== "/token") return;
  try {
    const params = url.searchParams;
    if (params.has("token")) {
      const properties: Record<string, string> = {};
      for (const [key, value] of params) if (key !== "token") properties[key] = value;
      actions.logEvent("Auth_LoginCompleted", "email", properties);
    } else {
      console.error("🚨 " + "auth url did not contain token");
    }
    if ([...params.keys()].length > 0) actions.updateUserUtm(params);
  } catch (error) {
    console.error("🚨 " + String(error));
  }
}
