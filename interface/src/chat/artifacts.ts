// The cached queries of artifacts and chat threads.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { getArtifact, getChatThread, getChatThreads, updateArtifact } from "../api/catalogue";
import { artifactKeys, captureKeys, chatThreadKeys, type SubjectType } from "../api/query-keys";
import { storeFetchedThreads } from "./cache";
import type { Artifact, ChatThread } from "./types";

export function useArtifact(artifactId?: string) {
  const client = useQueryClient();
  const query = useQuery({
    queryKey: artifactKeys.detail(artifactId ?? ""),
    queryFn: () => getArtifact(artifactId!) as Promise<Artifact>,
    enabled: !!artifactId,
  });
  const getFromCache = useCallback((id: string) => client.getQueryData<Artifact>(artifactKeys.detail(id)), [client]);
  return { artifact: query.data, getFromCache };
}

export function useUpdateArtifact(artifactId: string) {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: (data: Partial<Artifact>) => updateArtifact(artifactId, data) as Promise<Artifact>,
    onMutate: (data) => {
      client.setQueryData<Artifact>(artifactKeys.detail(artifactId), (old) => ({ ...(old ?? { id: artifactId, kind: "" }), ...data }) as Artifact);
    },
    onSuccess: () => client.invalidateQueries({ queryKey: artifactKeys.detail(artifactId) }),
  });
  return { ...mutation, updateArtifact: mutation.mutate, updateArtifactAsync: mutation.mutateAsync };
}

const ACTIVE_STATUSES = new Set(["streaming", "created"]);

export function useCaptureChatThreads({ captureId, refetchMs = 5000 }: { captureId: string; refetchMs?: number }) {
  const query = useQuery({
    queryKey: captureKeys.chatThreads(captureId),
    queryFn: async ({ client }) => {
      const threads = (await getChatThreads({ subjectType: "capture", subjectId: captureId })) as ChatThread[];
      const list = Array.isArray(threads) ? threads : [];
      storeFetchedThreads(client, captureId, list);
      return list;
    },
    enabled: !!captureId,
    refetchInterval: (state) => ((state.state.data ?? []).some((thread) => ACTIVE_STATUSES.has(thread.status ?? "")) ? refetchMs : false),
  });
  return { threads: (query.data ?? []).map((thread) => ({ ...thread, artifacts: thread.artifacts ?? [] })) };
}

export function useChatThread(threadId?: string, subjectId?: string, subjectType: SubjectType = "capture") {
  const client = useQueryClient();
  const key = chatThreadKeys.detail(threadId ?? "", subjectId, subjectType);
  const query = useQuery({
    queryKey: key,
    queryFn: () => getChatThread(threadId!) as Promise<ChatThread>,
    enabled: !!threadId,
    staleTime: 5 * 60 * 1000,
    refetchOnMount: false,
    refetchOnWindowFocus: false,
  });
  const getFromCache = useCallback(() => client.getQueryData<ChatThread>(key), [client, key]);
  const invalidate = useCallback(async () => {
    await client.invalidateQueries({ queryKey: key });
    if (subjectId && subjectType === "capture") await client.invalidateQueries({ queryKey: captureKeys.chatThreads(subjectId), exact: true });
  }, [client, key, subjectId, subjectType]);
  return { thread: query.data, getFromCache, invalidate };
}
