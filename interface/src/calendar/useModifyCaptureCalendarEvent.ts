// Assigning a calendar event to a capture (or none), with the capture's title following it.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { assignCaptureCalendarEvent, clearCaptureCalendarEvents } from "../api/catalogue";
import { getRequestIdSuffix } from "../api/errors";
import { captureKeys } from "../api/query-keys";
import type { Capture } from "../api/types";
import { showToast } from "../lib/toast";
import { useUpdateCapture } from "../recording/capture-api";
import { createTitle } from "../recording/title";
import type { CalendarEvent } from "./offer";

function toastFailure(text: string, error: unknown) {
  const details = getRequestIdSuffix(error);
  showToast("error", details ? `${text} ${details}` : text, 5000);
}

export function useAssignCalendarEvent() {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: async ({ captureId, event }: { captureId: string; event: CalendarEvent }) => {
      try {
        await clearCaptureCalendarEvents(captureId);
        return await assignCaptureCalendarEvent(captureId, event);
      } catch (error) {
        throw new Error("Failed to assign calendar event", { cause: error });
      }
    },
    onSuccess: (_capture, { captureId }) => client.invalidateQueries({ queryKey: captureKeys.detail(captureId) }),
  });
  return { ...mutation, assignCalendarEvent: mutation.mutateAsync };
}

export function useClearCalendarEvents() {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: (captureId: string) => clearCaptureCalendarEvents(captureId),
    onSuccess: (_answer, captureId) => client.invalidateQueries({ queryKey: captureKeys.detail(captureId) }),
  });
  return { ...mutation, clearCalendarEvents: mutation.mutateAsync };
}

export function useModifyCaptureCalendarEvent(captureId: string) {
  const client = useQueryClient();
  const assign = useAssignCalendarEvent();
  const clear = useClearCalendarEvents();
  const { updateCapture, isPending: updating } = useUpdateCapture();

  const update = useCallback(
    async (event: CalendarEvent | null) => {
      if (event) {
        try {
          await assign.assignCalendarEvent({ captureId, event });
          await updateCapture({ id: captureId, title: event.name });
        } catch (error) {
          toastFailure("Sorry, we couldn’t assign that calendar event. Please try again.", (error as Error).cause ?? error);
          throw error;
        }
        return;
      }
      try {
        await clear.clearCalendarEvents(captureId);
        const createdAt = client.getQueryData<Capture>(captureKeys.detail(captureId))?.created_at;
        await updateCapture({ id: captureId, title: createTitle(null, createdAt) });
      } catch (error) {
        toastFailure("Sorry, we couldn’t remove that calendar event. Please try again.", error);
        throw error;
      }
    },
    [assign, clear, captureId, client, updateCapture],
  );
  return { update, isLoading: assign.isPending || clear.isPending || updating };
}
