// A scriptable stand-in for the maker's service: routes by method and path, a log of every
// request (headers and body), and the CORS answers a page of another origin needs.
import type { IncomingMessage, ServerResponse } from "node:http";

export interface RecordedRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  raw: Buffer;
  json(): unknown;
}

export interface Reply {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export type Route = (request: RecordedRequest) => Reply | Promise<Reply>;

export class FakeService {
  readonly requests: RecordedRequest[] = [];
  private routes = new Map<string, Route[]>();
  // Answers still being written (a route that waits, a stream): a stop ends them.
  private open = new Set<ServerResponse>();

  constructor(private readonly allowedOrigin: string) {}

  /** Answers `method path` with `route`; several calls queue answers, the last one repeats. */
  on(method: string, path: string, ...routes: Route[]): this {
    this.routes.set(`${method} ${path}`, routes);
    return this;
  }

  reply(method: string, path: string, ...replies: Reply[]): this {
    return this.on(method, path, ...replies.map((reply) => () => reply));
  }

  received(method: string, path: string): RecordedRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  /** How many answers are still being written. */
  openAnswers(): number {
    return this.open.size;
  }

  /** Ends every answer still open and resolves once their connections have closed. */
  async close(): Promise<void> {
    const closing = [...this.open].map((response) => new Promise((resolve) => response.once("close", resolve)));
    for (const response of this.open) response.destroy();
    await Promise.all(closing);
  }

  async handle(request: IncomingMessage, response: ServerResponse, url: URL): Promise<void> {
    this.open.add(response);
    response.once("close", () => this.open.delete(response));
    const cors = {
      "Access-Control-Allow-Origin": this.allowedOrigin,
      "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
      "Access-Control-Allow-Headers": "Accept, Authorization, Content-Type, X-Client-Name, X-Client-Version, X-Request-ID, X-Search-API-Key, Content-MD5",
      "Access-Control-Expose-Headers": "x-total-pages, x-current-page, x-next-page",
      Vary: "Origin",
    };
    if (request.method === "OPTIONS") {
      response.writeHead(204, cors).end();
      return;
    }
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const raw = Buffer.concat(chunks);
    const body = raw.toString("utf8");
    const recorded: RecordedRequest = {
      method: request.method ?? "GET",
      path: url.pathname,
      query: url.searchParams,
      headers: request.headers,
      body,
      raw,
      json: () => JSON.parse(body),
    };
    this.requests.push(recorded);
    const queue = this.routes.get(`${recorded.method} ${recorded.path}`);
    let reply: Reply;
    if (!queue || queue.length === 0) {
      reply = { status: 404, body: { error: `no route for ${recorded.method} ${recorded.path}` } };
    } else {
      reply = await (queue.length > 1 ? queue.shift()! : queue[0])(recorded);
    }
    const status = reply.status ?? 200;
    const headers: Record<string, string> = { ...cors, ...reply.headers };
    let text: string | Buffer = "";
    if (reply.body !== undefined) {
      if (Buffer.isBuffer(reply.body)) {
        text = reply.body;
        headers["Content-Type"] ??= "application/octet-stream";
      } else if (typeof reply.body === "string") {
        text = reply.body;
        headers["Content-Type"] ??= "text/plain";
      } else {
        text = JSON.stringify(reply.body);
        headers["Content-Type"] ??= "application/json";
      }
    }
    response.writeHead(status, headers).end(status === 204 ? undefined : text);
  }
}
