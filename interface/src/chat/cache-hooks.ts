// The cache updaters for components, bound to the window's query client.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { addToolMessage, updateArtifactInCache, updateLastAssistantMessage, updateQueryInfo, type ThreadTarget } from "./cache";
import type { Artifact, QueryInfoData } from "./types";

export function useUpdateArtifactInCache() {
  const client = useQueryClient();
  return useMemo(
    () => ({ updateArtifact: ({ artifactId, data }: { artifactId: string; data: Partial<Artifact> }) => updateArtifactInCache(client, artifactId, data) }),
    [client],
  );
}

export function useUpdateChatMessagesInCache() {
  const client = useQueryClient();
  return useMemo(
    () => ({
      updateLastAssistantMessage: (content: string, options: ThreadTarget) => updateLastAssistantMessage(client, content, options),
      addToolMessage: (content: string, options: ThreadTarget) => addToolMessage(client, content, options),
    }),
    [client],
  );
}

export function useUpdateQueryInfo() {
  const client = useQueryClient();
  return useMemo(
    () => ({
      updateQueryInfo: (args: { threadId?: string | null; captureId?: string | null; updater: (old: QueryInfoData) => QueryInfoData }) =>
        updateQueryInfo(client, args),
    }),
    [client],
  );
}
