// The query-cache entries of artifacts, chat threads and stream state, and their updaters.
import type { QueryClient } from "@tanstack/react-query";
import { v4 as uuidv4 } from "uuid";
import { artifactKeys, chatRequestKeys, chatThreadKeys, type SubjectType } from "../api/query-keys";
import { defaultQueryInfo, type Artifact, type ChatThread, type ChatThreadMessage, type QueryInfoData } from "./types";

export function updateArtifactInCache(client: QueryClient, artifactId: string, data: Partial<Artifact>): void {
  client.setQueryData<Artifact>(artifactKeys.detail(artifactId), (old) => (old ? { ...old, ...data } : ({ id: artifactId, ...data } as Artifact)));
}

export interface ThreadTarget {
  threadId?: string | null;
  subjectId?: string | null;
  subjectType?: SubjectType;
}

function updateThreadMessages(client: QueryClient, target: ThreadTarget, change: (messages: ChatThreadMessage[]) => ChatThreadMessage[] | undefined) {
  if (!target.threadId) return;
  const key = chatThreadKeys.detail(target.threadId, target.subjectId, target.subjectType);
  const thread = client.getQueryData<ChatThread>(key);
  if (!thread) return;
  const next = change(thread.messages ?? []);
  if (next) client.setQueryData<ChatThread>(key, { ...thread, messages: next });
}

export function updateLastAssistantMessage(client: QueryClient, content: string, target: ThreadTarget): void {
  updateThreadMessages(client, target, (messages) => {
    const last = messages[messages.length - 1];
    if (last?.role === "assistant") return [...messages.slice(0, -1), { ...last, content }];
    return [...messages, { id: uuidv4(), role: "assistant", content, references: [] }];
  });
}

export function addToolMessage(client: QueryClient, content: string, target: ThreadTarget): void {
  if (content.trim() === "") return;
  updateThreadMessages(client, target, (messages) => {
    const last = messages[messages.length - 1];
    if (last?.role === "tool" && last.content === content) return undefined;
    return [...messages, { id: uuidv4(), role: "tool", content, references: [] }];
  });
}

export function updateQueryInfo(
  client: QueryClient,
  { threadId, captureId, updater }: { threadId?: string | null; captureId?: string | null; updater: (old: QueryInfoData) => QueryInfoData },
): void {
  client.setQueryData<QueryInfoData>(chatRequestKeys.state(captureId, threadId), (old) => updater(old ?? defaultQueryInfo()));
}

/** The fetched threads overlay their cached entries; a cached thread with more messages keeps them. */
export function storeFetchedThreads(client: QueryClient, captureId: string, threads: ChatThread[]): void {
  for (const thread of threads) {
    for (const key of [chatThreadKeys.detail(thread.id, captureId, "capture"), chatThreadKeys.detail(thread.id)]) {
      client.setQueryData<ChatThread>(key, (old) => {
        const merged = { ...old, ...thread };
        if (old?.messages && old.messages.length > (thread.messages?.length ?? 0)) merged.messages = old.messages;
        return merged;
      });
    }
    for (const artifact of thread.artifacts ?? []) client.setQueryData(artifactKeys.detail(artifact.id), artifact);
  }
}
