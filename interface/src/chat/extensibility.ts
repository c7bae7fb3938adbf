// The chat request: sends a question about a capture or folder and applies its answer stream.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { createChatMessage } from "../api/catalogue";
import type { TranscriptSentence } from "../api/types";
import { addError } from "../hooks/useErrors";
import { updateQueryInfo } from "./cache";
import { readEventStream } from "./sse";
import { StreamHandler, type ListenerRegistry } from "./stream-handler";
import { defaultQueryInfo, type QueryInfoData, type StreamListener } from "./types";

export interface ProcessRequestOptions {
  captureId?: string;
  transcript?: TranscriptSentence[];
  threadId?: string;
  rawNotes?: string;
  timezone?: string;
  suggestionId?: string;
  shortcutId?: string;
  folderId?: string;
  chatContext?: unknown;
  chatCapabilities?: unknown;
  onFinished?: () => void;
}

// One registry per window, shared by every user of the chat request.
const registry: ListenerRegistry = new Map();

export function resetQueryState(client: QueryClient, subjectId: string | null | undefined, threadId: string | null | undefined, overrides: Partial<QueryInfoData>): void {
  updateQueryInfo(client, {
    threadId,
    captureId: subjectId,
    updater: (old) => ({ ...defaultQueryInfo(), streamingArtifactIds: old.streamingArtifactIds, threadId: null, captureId: null, ...overrides }),
  });
}

/** True when a stream was read to its end. */
export async function processRequest(client: QueryClient, query: string, options: ProcessRequestOptions, listeners: ListenerRegistry = registry): Promise<boolean> {
  const subjectId = options.captureId ?? options.folderId;
  const { threadId } = options;
  resetQueryState(client, subjectId, threadId, { isLoading: true });
  const stopLoading = () => updateQueryInfo(client, { threadId, captureId: subjectId, updater: (old) => ({ ...old, isLoading: false }) });
  let response: Response;
  try {
    response = await createChatMessage(query, {
      capture_id: options.captureId,
      transcript: options.transcript,
      thread_id: threadId,
      suggestion_id: options.suggestionId,
      raw_notes: options.rawNotes,
      timezone: options.timezone,
      chat_capabilities: options.chatCapabilities,
      shortcut_id: options.shortcutId,
      folder_id: options.folderId,
      chat_context: options.chatContext,
    });
  } catch (error) {
    // The caller gets the error; the state must not stay loading.
    stopLoading();
    throw error;
  }
  if (!response.ok) {
    addError("Chat request failed", new Error(`Chat API request failed: ${response.status || "unknown"}`), 5000, false);
    stopLoading();
    return false;
  }
  if (!response.body) {
    addError("No response body", new Error("No response body"));
    stopLoading();
    return false;
  }
  const handler = new StreamHandler({ client, listeners, threadId, captureId: options.captureId, subjectId, onFinished: options.onFinished });
  handler.start();
  try {
    await readEventStream(response.body, (event) => handler.handle(event));
  } finally {
    handler.finish();
  }
  return true;
}

export function useExtensibility() {
  const client = useQueryClient();
  return useMemo(
    () => ({
      addListener: (id: string, listener: StreamListener) => void registry.set(id, listener),
      removeListener: (id: string) => void registry.delete(id),
      resetQueryState: (subjectId: string | null | undefined, threadId: string | null | undefined, overrides: Partial<QueryInfoData> = {}) =>
        resetQueryState(client, subjectId, threadId, overrides),
      processRequest: (query: string, options: ProcessRequestOptions) => processRequest(client, query, options),
    }),
    [client],
  );
}
