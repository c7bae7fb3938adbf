// The service's processing-status channel: a websocket that speaks the cable protocol
// (welcome, subscribe, confirm or reject, then "message" commands).
import { config } from "../config";

export const CABLE_TIMEOUT_MS = 5000;

/** The cable address for `ticket`; the ticket, never the session token, rides in the URL. */
export function buildCableUrl(ticket: string, apiBase: string = config.apiBase): string {
  const base = apiBase.replace(/\/api\/v1\/?$/, "");
  return `ws${base.slice(4)}/cable?token=${encodeURIComponent(ticket)}`;
}

export interface CableSocket {
  readonly readyState: number;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export type CableSocketFactory = (url: string) => CableSocket;

const CONNECTING = 0;
const OPEN = 1;

function parse(data: unknown): { type?: unknown } | null {
  if (typeof data !== "string") return null;
  try {
    const message = JSON.parse(data) as unknown;
    return message !== null && typeof message === "object" ? (message as { type?: unknown }) : null;
  } catch {
    return null;
  }
}

export class CableClient {
  private readonly socket: CableSocket;
  private readonly ready: Promise<void>;
  private identifier: string | null = null;

  constructor(url: string, open: CableSocketFactory = (address) => new WebSocket(address) as unknown as CableSocket) {
    this.socket = open(url);
    this.ready = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`Cable connection timed out after ${CABLE_TIMEOUT_MS}ms`)), CABLE_TIMEOUT_MS);
      this.socket.onmessage = (event) => {
        if (parse(event.data)?.type === "welcome") {
          clearTimeout(timer);
          this.socket.onmessage = null;
          resolve();
        }
      };
      this.socket.onerror = () => {
        clearTimeout(timer);
        reject(new Error("Cable connection failed"));
      };
    });
    // A failure nobody waits for yet must not surface as an unhandled rejection.
    this.ready.catch(() => {});
  }

  async subscribe(channel: string, params: Record<string, unknown>): Promise<void> {
    await this.ready;
    const identifier = JSON.stringify({ channel, ...params });
    const earlier = this.socket.onmessage;
    try {
      await new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`Cable subscription timed out after ${CABLE_TIMEOUT_MS}ms`)), CABLE_TIMEOUT_MS);
        this.socket.onmessage = (event) => {
          const type = parse(event.data)?.type;
          if (type === "confirm_subscription") {
            clearTimeout(timer);
            resolve();
          } else if (type === "reject_subscription") {
            clearTimeout(timer);
            reject(new Error(`Cable subscription to ${channel} was rejected`));
          }
        };
        this.socket.send(JSON.stringify({ command: "subscribe", identifier }));
      });
      this.identifier = identifier;
    } finally {
      this.socket.onmessage = earlier;
    }
  }

  perform(action: string, data: Record<string, unknown> = {}): void {
    if (this.socket.readyState !== OPEN || this.identifier === null) return;
    this.socket.send(
      JSON.stringify({ command: "message", identifier: this.identifier, data: JSON.stringify({ action, ...data }) }),
    );
  }

  disconnect(): void {
    if (this.socket.readyState === OPEN || this.socket.readyState === CONNECTING) this.socket.close();
  }
}
