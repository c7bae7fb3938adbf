// Window messages: an event named after the message's type, sent to one window, whose
// payload is the message with the sender's label as `origin` and its `payload` (else {}).
import { emitTo, listen, type UnlistenFn } from "./bridge";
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

export function sendWindowMessage(target: string, message: WindowMessage): Promise<void> {
  return emitTo(target, message.type, {
    ...message,
    origin: currentWindowLabel(),
    payload: message.payload ?? {},
  });
}

export function listenWindowMessage<T extends WindowMessage = WindowMessage>(
  type: string,
  handler: (message: ReceivedWindowMessage<T>) => void,
): Promise<UnlistenFn> {
  return listen<ReceivedWindowMessage<T>>(type, (event) => handler(event.payload));
}
