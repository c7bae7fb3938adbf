// Capture calls of the recording road and their query-cache hooks.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { createCapture, getCapture, updateCapture } from "../api/catalogue";
import { captureKeys } from "../api/query-keys";
import type { Capture, CreateCaptureInput, UpdateCaptureInput } from "../api/types";
import { logger } from "../lib/logger";
import { withCompletionRetry } from "./completion-retry";

export interface CompleteCaptureInput {
  id: string;
  title?: string;
  notes?: string;
}

/** Marks the capture completed now, with the retries of a passing outage. */
export function completeCaptureWithRetry({ id, title, notes }: CompleteCaptureInput): Promise<Capture> {
  const data: UpdateCaptureInput = { id, completed_at: new Date().toISOString() };
  if (title !== undefined) data.title = title;
  if (notes !== undefined) data.notes = notes;
  return withCompletionRetry(
    () => updateCapture(data),
    (attempt, attempts) => logger.warn(`PATCH /captures/${id} (complete) attempt ${attempt} of ${attempts} failed; retrying`),
  );
}

export function useCreateCapture() {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: (input: Partial<CreateCaptureInput> & { title: string }) =>
      createCapture({ meeting_url: null, client: null, ...input, metadata: input.metadata ?? {} }),
    onSuccess: () => client.invalidateQueries({ queryKey: captureKeys.all }),
  });
  return { ...mutation, createCapture: mutation.mutateAsync };
}

export function useCompleteCapture() {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: completeCaptureWithRetry,
    onSuccess: (_capture, input) => client.invalidateQueries({ queryKey: captureKeys.detail(input.id) }),
  });
  return { ...mutation, completeCapture: mutation.mutateAsync };
}

export function useCapture(id: string | undefined, options: { enabled?: boolean } = {}) {
  const query = useQuery({
    queryKey: captureKeys.detail(id ?? ""),
    queryFn: () => getCapture(id!),
    enabled: options.enabled ?? Boolean(id),
  });
  return { capture: query.data };
}

export function useRefetchCapture() {
  const client = useQueryClient();
  return {
    refetchCapture: useCallback((captureId: string) => client.invalidateQueries({ queryKey: captureKeys.detail(captureId) }), [client]),
  };
}

export function useUpdateCapture() {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: (input: UpdateCaptureInput) => updateCapture(input),
    onSuccess: (_capture, input) => {
      void client.invalidateQueries({ queryKey: captureKeys.all });
      void client.invalidateQueries({ queryKey: captureKeys.detail(input.id) });
    },
  });
  const updateCaptureInCache = useCallback(
    (captureId: string, input: Partial<Capture>) =>
      client.setQueryData<Capture>(captureKeys.detail(captureId), (cached) => (cached ? { ...cached, ...input } : (input as Capture))),
    [client],
  );
  return { ...mutation, updateCapture: mutation.mutateAsync, updateCaptureInCache };
}
