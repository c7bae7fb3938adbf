// Pages of the web application, opened in the user's browser already signed in.
import { authStore } from "../auth/store";
import { config } from "../config";
import { nativeLog, openUrl } from "../shell";

export function webAppLink(path: string, token?: string, webUrl: string = config.webAppUrl): string {
  const base = webUrl.replace(/\/+$/, "");
  if (!token) return `${base}${path}`;
  return `${base}/auth/token?token=${encodeURIComponent(token)}&redirect_to=${encodeURIComponent(path)}`;
}

export async function openWebAppUrl(path: string): Promise<void> {
  let token: string | undefined;
  try {
    token = await authStore().createShortLivedToken();
  } catch (error) {
    nativeLog("warn", `Failed to create short-lived auth token, opening without token: ${String(error)}`).catch(() => {});
  }
  await openUrl(webAppLink(path, token));
}
