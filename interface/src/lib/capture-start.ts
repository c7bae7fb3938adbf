// How a start asked by another window comes back to it: the main window answers every such
// request with its outcome, so the asking window can leave only once the capture runs, and says
// why where the user asked when it does not.
import { sendWindowMessage, showMessageDialog } from "../shell";
import { logger } from "./logger";

/** The result of a start: whether it records, and what to tell the user when it does not. */
export type StartOutcome = { started: true; notice: null } | { started: false; notice: string | null };

export const START_RESULT_MESSAGE = "recording-start-result";
/** How long an asking window waits for the outcome: both start limits and the widget's entry. */
export const START_RESULT_TIMEOUT_MS = 30_000;

export interface StartResultPayload {
  startId: string | null;
  started: boolean;
  notice: string | null;
}

/** A start's notice in a message box, for starts that no window of the page asked for. */
export function showStartNotice(outcome: StartOutcome): void {
  if (outcome.started || outcome.notice === null) return;
  showMessageDialog(outcome.notice, { title: "Murmurscope", kind: "warning" }).catch((error: unknown) =>
    logger.error(`Failed to show the start notice: ${String(error)}`),
  );
}

/** Answers the window `origin` that asked for the start, or shows the notice here. */
export function answerStart(origin: string | undefined, self: string, startId: unknown, outcome: StartOutcome): void {
  if (!origin || origin === self) {
    showStartNotice(outcome);
    return;
  }
  const payload: StartResultPayload = {
    startId: typeof startId === "string" ? startId : null,
    started: outcome.started,
    notice: outcome.notice,
  };
  sendWindowMessage(origin, { type: START_RESULT_MESSAGE, payload }).catch((error: unknown) => {
    logger.error(`Failed to answer the start of window ${origin}: ${String(error)}`);
    showStartNotice(outcome);
  });
}
