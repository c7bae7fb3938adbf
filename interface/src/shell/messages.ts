// Window messages: an event named after the message's type, sent to one window, whose
// payload is the message with the sender's label as `origin` and its `payload` (else {}).
import { emitTo, listen, type UnlistenFn } from "./bridge";
import type { Subscribe } from "./events";
import { currentWindowLabel } from "./label";

export interface WindowMessage {
  type: string;
  payload?: unknown;
  [member: string]: unknown;
}

export type ReceivedWindowMessage<T extends WindowMessage = WindowMessage> = T & {
  origin: string;
  payload: NonNullable<T["payload"]> | Record<string, never>;
};

/** The shape of every "message" event: what is meant is in `payload.type`. */
export interface MessageEnvelope<P = Record<string, unknown>> {
  type: "message";
  origin?: string;
  payload: P & { type?: string };
}

export function sendMessageToWindow(target: string, message: WindowMessage): Promise<void> {
  return emitTo(target, message.type, {
    ...message,
    origin: currentWindowLabel(),
    payload: message.payload ?? {},
  });
}

/** The earlier name of `sendMessageToWindow`. */
export const sendWindowMessage = sendMessageToWindow;

export function listenWindowMessage<T extends WindowMessage = WindowMessage>(
  type: string,
  handler: (message: ReceivedWindowMessage<T>) => void,
): Promise<UnlistenFn> {
  return listen<ReceivedWindowMessage<T>>(type, (event) => handler(event.payload));
}

const subscriptions = new Map<string, Subscribe<ReceivedWindowMessage>>();

/** The subscription to the window messages of `type`, the same function for each call. */
export function windowMessagesOf<T extends WindowMessage = WindowMessage>(type: string): Subscribe<ReceivedWindowMessage<T>> {
  let subscribe = subscriptions.get(type);
  if (!subscribe) {
    subscribe = (handler) => listenWindowMessage(type, handler);
    subscriptions.set(type, subscribe);
  }
  return subscribe as Subscribe<ReceivedWindowMessage<T>>;
}

/** The inner type of a "message" event's payload, when it has one. */
export function messageTypeOf(payload: unknown): string | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const inner = (payload as { payload?: unknown }).payload;
  if (typeof inner !== "object" || inner === null) return undefined;
  const type = (inner as { type?: unknown }).type;
  return typeof type === "string" ? type : undefined;
}
