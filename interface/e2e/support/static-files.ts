// Serves the built interface the way the shell serves its embedded files: the exact path,
// then "{path}.html", then "{path}/index.html", and finally "index.html".
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { ServerResponse } from "node:http";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".map": "application/json",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ttf": "font/ttf",
};

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

export async function resolveAsset(root: string, pathname: string): Promise<string> {
  const clean = normalize(decodeURIComponent(pathname)).replace(/^(\.\.[/\\])+/, "");
  for (const candidate of [clean, `${clean}.html`, join(clean, "index.html")]) {
    const path = join(root, candidate);
    if (path.startsWith(root) && (await isFile(path))) return path;
  }
  return join(root, "index.html");
}

export async function serveAsset(root: string, pathname: string, response: ServerResponse): Promise<void> {
  const path = await resolveAsset(root, pathname);
  const body = await readFile(path);
  const headers: Record<string, string> = { "Content-Type": TYPES[extname(path)] ?? "application/octet-stream" };
  // The screenshots' font is drawn in pages of the service's origin too.
  if (extname(path) === ".ttf") headers["Access-Control-Allow-Origin"] = "*";
  response.writeHead(200, headers).end(body);
}
