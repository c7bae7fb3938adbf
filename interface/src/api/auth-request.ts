// The sign-in requests: JSON in and out with only the content headers (and the
// authorisation header where given); no client headers and no session handling.
import { apiUrl } from "./url";

export async function authRequest(pathname: string, data?: unknown, header?: { Authorization: string }): Promise<unknown> {
  const response = await fetch(apiUrl(pathname), {
    method: "POST",
    headers: { Accept: "application/json", "Content-Type": "application/json", ...header },
    body: data === undefined ? undefined : JSON.stringify(data),
  });
  if (!response.ok) {
    throw new Error(`Auth request failed: ${response.status} ${response.statusText}`);
  }
  if (response.status === 204) return undefined;
  const text = await response.text();
  return text.trim() === "" ? undefined : JSON.parse(text);
}
