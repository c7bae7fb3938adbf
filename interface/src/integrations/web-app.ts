// Paths of the web application, opened in the user's browser already signed in.
import { authStore } from "../api/auth-store";
import { config } from "../config";
import { logger } from "../lib/logger";
import { openUrl } from "../shell";

export function buildWebAppUrl(path: string, token: string | undefined, webUrl: string = config.webAppUrl): string {
  const base = webUrl.replace(/\/+$/, "");
  if (!token) return `${base}${path}`;
  return `${base}/auth/token?token=${encodeURIComponent(token)}&redirect_to=${encodeURIComponent(path)}`;
}

export function buildWebAppPath(result: { type: "recording" | "artifact"; data: { hashid: string } }): string {
  return result.type === "recording" ? `/meetings/${result.data.hashid}` : `/library/artifact/${result.data.hashid}`;
}

/** Resolves once the browser was asked to open the page; an opener failure reaches the caller. */
export async function openWebAppUrl(path: string): Promise<void> {
  let token: string | undefined;
  try {
    token = await authStore().createShortLivedToken();
  } catch (error) {
    logger.warn(`Failed to create short-lived auth token, opening without token: ${String(error)}`);
  }
  await openUrl(buildWebAppUrl(path, token));
}
