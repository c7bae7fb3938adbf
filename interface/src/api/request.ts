// The one request function of the interface's service calls: headers, the session header
// asked of the native half per request, the refused-session and outage paths.
import { v4 as uuidv4 } from "uuid";
import { authStore } from "./auth-store";
import { isMainWindow } from "../shell";
import { ApiError, HealthCheckError } from "./errors";
import { apiUrl, healthCheckUrl } from "./url";
import { clientVersion } from "./client-version";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";
export type ParamValue = string | number | boolean | null | undefined | Array<string | number | boolean>;

export interface RequestOptions {
  data?: unknown;
  params?: Record<string, ParamValue>;
}

export interface Paginated<T> {
  data: T;
  pagination: { total_pages: number; current_page: number; next_page: number };
}

// Linux takes the Windows branch: the service knows the desktop client as "windows".
export const CLIENT_NAME = "windows";

/** Loads a client route as a full page load; only the main window moves itself. */
export function loadRoute(path: string): void {
  if (isMainWindow()) window.location.assign(path);
}

export async function checkServerHealth(originalError: unknown): Promise<void> {
  let response: Response;
  try {
    response = await fetch(healthCheckUrl(), { headers: { Accept: "application/json" } });
  } catch {
    throw new HealthCheckError("API health check failed", originalError);
  }
  if (response.status !== 200) {
    throw new HealthCheckError(`API health check failed: ${response.status}`, originalError);
  }
}

function appendParams(url: URL, params: Record<string, ParamValue> | undefined): void {
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value === undefined || value === null) continue;
    for (const item of Array.isArray(value) ? value : [value]) url.searchParams.append(key, String(item));
  }
}

async function responseText(response: Response): Promise<string | undefined> {
  let text: string;
  try {
    text = await response.text();
  } catch {
    return undefined;
  }
  try {
    const body = JSON.parse(text) as { error?: unknown };
    if (body && typeof body === "object" && typeof body.error === "string") return body.error;
  } catch {
    // not JSON: the text itself
  }
  return text;
}

export async function apiRawRequest(
  pathname: string,
  method: HttpMethod = "GET",
  options: RequestOptions = {},
): Promise<Response> {
  const url = apiUrl(pathname);
  const bodyless = method === "GET" || method === "DELETE";
  if (bodyless) appendParams(url, options.params);
  const requestId = uuidv4();
  const headers: Record<string, string> = {
    "X-Client-Name": CLIENT_NAME,
    "Content-Type": "application/json",
    "X-Request-ID": requestId,
    Accept: "application/json",
  };
  const version = await clientVersion().catch(() => undefined);
  if (version) headers["X-Client-Version"] = version;
  const auth = await authStore().getHeader().catch(() => null);
  if (auth) headers.Authorization = auth.Authorization;

  let response: Response;
  try {
    response = await fetch(url, {
      method,
      headers,
      body: !bodyless && options.data !== undefined ? JSON.stringify(options.data) : undefined,
    });
  } catch (error) {
    await checkServerHealth(error);
    throw error;
  }

  if (response.status === 401) {
    await authStore().clear().catch(() => {});
    loadRoute("/auth");
    throw new ApiError("Unauthorized", requestId, 401);
  }
  if (response.status >= 400) {
    const text = await responseText(response);
    const error = new ApiError(`HTTP error requesting '${url}' status: ${response.status}`, requestId, response.status, text);
    if (response.status >= 500) await checkServerHealth(error);
    throw error;
  }
  return response;
}

function headerNumber(response: Response, name: string): number {
  const value = Number.parseInt(response.headers.get(name) ?? "", 10);
  return Number.isNaN(value) ? 0 : value;
}

export async function apiRequest<T = unknown>(
  pathname: string,
  method: HttpMethod = "GET",
  options: RequestOptions = {},
): Promise<T> {
  const response = await apiRawRequest(pathname, method, options);
  const empty = {} as T;
  if (method === "DELETE" || response.status === 204) return empty;
  if (!(response.headers.get("content-type") ?? "").includes("application/json")) return empty;
  const text = await response.text();
  if (text.trim() === "") return empty;
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return empty;
  }
  if (options.params?.per_page !== undefined) {
    return {
      data: body,
      pagination: {
        total_pages: headerNumber(response, "x-total-pages"),
        current_page: headerNumber(response, "x-current-page"),
        next_page: headerNumber(response, "x-next-page"),
      },
    } as T;
  }
  return body as T;
}

/** PUTs `content` to an object-store address (no session header). */
export async function uploadToS3(contentType: string, content: BodyInit, uploadURL: string): Promise<void> {
  const requestId = uuidv4();
  const response = await fetch(uploadURL, {
    method: "PUT",
    headers: { "Content-Type": contentType, "X-Request-ID": requestId },
    body: content,
  });
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new ApiError(`Upload failed: ${response.status} ${response.statusText}`, requestId, response.status, text);
  }
  console.warn(`📤 uploaded with X-Request-ID: ${requestId}`);
}
