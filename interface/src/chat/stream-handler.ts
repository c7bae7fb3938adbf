// Applies one chat answer stream to the caches and the listeners, in arrival order.
import type { QueryClient } from "@tanstack/react-query";
import type { EventSourceMessage } from "eventsource-parser";
import { captureKeys } from "../api/query-keys";
import { logEvent } from "../lib/analytics";
import { addToolMessage, updateArtifactInCache, updateLastAssistantMessage, updateQueryInfo, type ThreadTarget } from "./cache";
import type { Artifact, ChatThread, StreamListener } from "./types";

export const EMPTY_TOOL_MESSAGE = "&nbsp;&nbsp;&nbsp;";
const LINEAR_KINDS = new Set(["create_linear_issue", "update_linear_issue", "add_linear_issue_comment"]);

export type ListenerRegistry = Map<string, StreamListener>;

interface StreamEventData {
  msReference?: { kind?: string; data?: unknown };
  role?: string;
  choices?: Array<{ finish_reason?: string | null; delta?: { content?: string } }>;
}

export interface StreamContext {
  client: QueryClient;
  listeners: ListenerRegistry;
  threadId?: string | null;
  captureId?: string | null;
  subjectId?: string | null;
  onFinished?: () => void;
}

export class StreamHandler {
  private answer = "";
  private contents = new Map<string, string>();
  private artifacts = new Map<string, Artifact>();
  private streamedArtifact = false;
  private finished = false;
  private readonly target: ThreadTarget;

  constructor(private readonly ctx: StreamContext) {
    this.target = { threadId: ctx.threadId, subjectId: ctx.subjectId, subjectType: ctx.captureId ? "capture" : "folder" };
  }

  private threadListener(text: string, artifacts: Map<string, Artifact>): void {
    if (this.ctx.threadId) this.ctx.listeners.get(this.ctx.threadId)?.(text, artifacts);
  }

  private info(updater: Parameters<typeof updateQueryInfo>[1]["updater"]): void {
    updateQueryInfo(this.ctx.client, { threadId: this.ctx.threadId, captureId: this.ctx.subjectId, updater });
  }

  start(): void {
    this.threadListener("", new Map());
  }

  /** Applies one event; "stop" once the stream said it is complete. */
  handle(event: EventSourceMessage): void | "stop" {
    if (this.finished) return "stop";
    let data: StreamEventData;
    try {
      data = JSON.parse(event.data) as StreamEventData;
    } catch {
      console.error("Chat stream event with data that is not JSON");
      return;
    }
    if (data?.msReference) return this.reference(data.msReference.kind, data.msReference.data);
    if (event.event !== "text") return;
    const choice = data.choices?.[0];
    if (!choice) return;
    if (choice.finish_reason === "complete") {
      this.finish();
      return "stop";
    }
    const piece = choice.delta?.content;
    if (typeof piece !== "string") return;
    this.answer += piece;
    updateLastAssistantMessage(this.ctx.client, this.answer, this.target);
    this.info((old) => ({ ...old, isAnswerEmpty: false }));
    this.threadListener(this.answer, this.artifacts);
  }

  private reference(kind: string | undefined, data: unknown): void {
    switch (kind) {
      case "skill.status":
        return this.info((old) => ({ ...old, answerStatus: data }));
      case "platform.thread": {
        let thread: ChatThread;
        try {
          thread = (typeof data === "string" ? JSON.parse(data) : data) as ChatThread;
        } catch {
          console.error("Chat stream thread that is not JSON");
          return;
        }
        this.info((old) => ({ ...old, thread }));
        const last = thread?.messages?.[thread.messages.length - 1];
        if (last) updateLastAssistantMessage(this.ctx.client, last.content, this.target);
        return;
      }
      case "search_log_id":
        return this.info((old) => ({ ...old, searchLogId: String(data ?? "") }));
      case "platform.ama_reference":
        return this.info((old) => ({ ...old, references: [...old.references, data] }));
      case "platform.suggestion_reference":
        return this.info((old) => ({ ...old, suggestions: [...old.suggestions, data] }));
      case "platform.artifact_reference":
        return this.artifactReference(data as Artifact);
      case "artifact.content":
        return this.artifactContent(data as { artifactId?: string; delta?: string });
    }
  }

  private artifactReference(reference: Artifact): void {
    if (!reference || typeof reference.id !== "string") return;
    const metadata = { ...(reference.metadata ?? {}) };
    metadata.summary = { ...(metadata.summary ?? {}), content: metadata.summary?.content ?? "" };
    const record: Artifact = { ...reference, metadata };
    this.artifacts.set(record.id, record);
    this.threadListener(this.answer, this.artifacts);
    updateArtifactInCache(this.ctx.client, record.id, record);
    if (record.status === "created" || (record.status === "completed" && LINEAR_KINDS.has(record.kind))) {
      logEvent("Desktop_ArtifactCreated", record.kind);
    }
    if (record.status === "created" || record.status === "streaming") {
      this.info((old) =>
        old.streamingArtifactIds.includes(record.id) ? old : { ...old, streamingArtifactIds: [...old.streamingArtifactIds, record.id] },
      );
      this.streamedArtifact = true;
      addToolMessage(this.ctx.client, EMPTY_TOOL_MESSAGE, this.target);
    } else {
      this.info((old) => ({ ...old, streamingArtifactIds: old.streamingArtifactIds.filter((id) => id !== record.id) }));
    }
  }

  private artifactContent({ artifactId, delta }: { artifactId?: string; delta?: string }): void {
    if (typeof artifactId !== "string" || typeof delta !== "string") return;
    const content = (this.contents.get(artifactId) ?? "") + delta;
    this.contents.set(artifactId, content);
    // Content of an artifact that this stream never announced still reaches its pane.
    const record = this.artifacts.get(artifactId);
    if (record) {
      record.content = content;
      record.metadata = { ...record.metadata, summary: { ...record.metadata?.summary, content } };
    }
    this.ctx.listeners.get(artifactId)?.(content, this.artifacts);
  }

  /** The end, whether the stream said "complete" or just ended; runs once. */
  finish(): void {
    if (this.finished) return;
    this.finished = true;
    this.answer = "";
    this.contents.clear();
    this.artifacts = new Map();
    this.threadListener("", new Map());
    this.info((old) => ({ ...old, isEndOfStream: true, isLoading: false, isAnswerEmpty: true }));
    if (this.streamedArtifact && this.ctx.captureId) {
      void this.ctx.client.invalidateQueries({ queryKey: captureKeys.detail(this.ctx.captureId) });
    }
    this.streamedArtifact = false;
    this.ctx.onFinished?.();
  }
}
