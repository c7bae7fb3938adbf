// Reads a server-sent-event body: one continuous UTF-8 text, parsed piece by piece.
import { createParser, type EventSourceMessage } from "eventsource-parser";

/** Feeds every event of `body` to `onEvent` until the body ends or `onEvent` answers "stop". */
export async function readEventStream(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: EventSourceMessage) => void | "stop",
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let stopped = false;
  const parser = createParser({
    onEvent: (event) => {
      if (stopped) return;
      if (onEvent(event) === "stop") stopped = true;
    },
  });
  try {
    while (!stopped) {
      const { value, done } = await reader.read();
      if (done) {
        parser.feed(decoder.decode());
        break;
      }
      parser.feed(decoder.decode(value, { stream: true }));
    }
  } finally {
    if (stopped) await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}
