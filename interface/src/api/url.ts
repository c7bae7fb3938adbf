import { config } from "../config";

/** The API base address with its path replaced by `pathname` (which starts with "/api/v1/"). */
export function apiUrl(pathname: string, base: string = config.apiBase): URL {
  const url = new URL(base);
  url.pathname = pathname;
  url.search = "";
  url.hash = "";
  return url;
}

export function healthCheckUrl(base: string = config.apiBase): URL {
  return apiUrl("/up", base);
}
