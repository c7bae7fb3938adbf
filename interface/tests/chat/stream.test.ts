import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeService } from "../../e2e/support/fake-service";
import { captureKeys, chatRequestKeys, chatThreadKeys } from "../../src/api/query-keys";
import { processRequest } from "../../src/chat/extensibility";
import { readEventStream } from "../../src/chat/sse";
import { EMPTY_TOOL_MESSAGE, type ListenerRegistry } from "../../src/chat/stream-handler";
import type { ChatThread, QueryInfoData } from "../../src/chat/types";
import { installFakeBridge } from "../support/fake-bridge";
import { serviceServerForFile } from "../support/service-server";

const encoder = new TextEncoder();

/** A body that hands out `text` in pieces of `size` bytes (splitting characters). */
function chunked(text: string, size: number): ReadableStream<Uint8Array> {
  const bytes = encoder.encode(text);
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
}

const sse = (event: string | undefined, data: unknown) => `${event ? `event: ${event}\n` : ""}data: ${JSON.stringify(data)}\n\n`;
const text = (content: string) => sse("text", { choices: [{ delta: { content } }] });
const complete = sse("text", { choices: [{ finish_reason: "complete", delta: {} }] });
const reference = (kind: string, data: unknown) => sse("message", { msReference: { kind, data } });

describe("readEventStream", () => {
  it.each([1, 2, 3, 7, 1000])("decodes UTF-8 split across pieces of %i bytes", async (size) => {
    const seen: string[] = [];
    await readEventStream(chunked(text("héllo ✓ ") + text("wörld 🎉") + "retry: 10\n\n", size), (event) => {
      seen.push(JSON.parse(event.data).choices[0].delta.content);
    });
    expect(seen.join("")).toBe("héllo ✓ wörld 🎉");
  });
});

const services = serviceServerForFile();
let service: FakeService;
let client: QueryClient;

beforeEach(() => {
  service = services.current();
  installFakeBridge().answer("auth_get_header", { Authorization: "Bearer S" }).answer("auth_clear", { status: "anonymous" });
  client = new QueryClient();
});

const info = (subject: string, thread: string) => client.getQueryData<QueryInfoData>(chatRequestKeys.state(subject, thread))!;
const stream = (body: string) => service.reply("POST", "/api/v1/chats", { body, headers: { "Content-Type": "text/event-stream" } });

describe("processRequest", () => {
  it("streams an artifact to its listener, adds one tool message, and fetches the capture again at the end", async () => {
    client.setQueryData<ChatThread>(chatThreadKeys.detail("t1", "c1"), { id: "t1", messages: [{ id: "u", role: "user", content: "q", references: [] }] });
    client.setQueryData(captureKeys.detail("c1"), { id: "c1" });
    const artifactTexts: string[] = [];
    const threadTexts: string[] = [];
    const listeners: ListenerRegistry = new Map([
      ["a1", (value: string) => void artifactTexts.push(value)],
      ["t1", (value: string) => void threadTexts.push(value)],
    ]);
    const onFinished = vi.fn();
    stream(
      reference("platform.artifact_reference", { id: "a1", kind: "document", status: "streaming", metadata: {} }) +
        reference("artifact.content", { artifactId: "a1", delta: "# Ti" }) +
        reference("artifact.content", { artifactId: "a1", delta: "tle\n" }) +
        reference("artifact.content", { artifactId: "a1", delta: "body" }) +
        text("Here ") +
        text("it is") +
        complete +
        text("after the end"),
    );
    await expect(processRequest(client, "write it", { captureId: "c1", threadId: "t1", onFinished }, listeners)).resolves.toBe(true);

    expect(artifactTexts).toEqual(["# Ti", "# Title\n", "# Title\nbody"]);
    expect(threadTexts.at(-1)).toBe("");
    expect(threadTexts).toContain("Here it is");
    expect(threadTexts).not.toContain("Here it isafter the end");
    const thread = client.getQueryData<ChatThread>(chatThreadKeys.detail("t1", "c1"))!;
    expect(thread.messages!.map((m) => [m.role, m.content])).toEqual([
      ["user", "q"],
      ["tool", EMPTY_TOOL_MESSAGE],
      ["assistant", "Here it is"],
    ]);
    expect(info("c1", "t1")).toMatchObject({ streamingArtifactIds: ["a1"], isEndOfStream: true, isLoading: false, isAnswerEmpty: true });
    expect(client.getQueryState(captureKeys.detail("c1"))!.isInvalidated).toBe(true);
    expect(onFinished).toHaveBeenCalledTimes(1);
    expect(service.received("POST", "/api/v1/chats")[0].json()).toEqual({ query: "write it", capture_id: "c1", thread_id: "t1" });
  });

  it("finishes once when the body just ends without saying complete", async () => {
    const onFinished = vi.fn();
    stream(text("partial"));
    await expect(processRequest(client, "q", { captureId: "c1", threadId: "t1", onFinished })).resolves.toBe(true);
    expect(onFinished).toHaveBeenCalledTimes(1);
    expect(info("c1", "t1")).toMatchObject({ isEndOfStream: true, isLoading: false });
  });

  it("never leaves the state loading after a failed request", async () => {
    service.reply("GET", "/api/v1/health", { status: 200, body: {} });
    service.reply("POST", "/api/v1/chats", { status: 422, body: { error: "bad" } });
    await expect(processRequest(client, "q", { captureId: "c1", threadId: "t1" })).rejects.toMatchObject({ status: 422 });
    expect(info("c1", "t1").isLoading).toBe(false);

    service.reply("POST", "/api/v1/chats", { status: 401 });
    await expect(processRequest(client, "q", { folderId: "f1", threadId: "t2" })).rejects.toMatchObject({ status: 401 });
    expect(info("f1", "t2").isLoading).toBe(false);
  });
});
