// What a user is told when a start they asked for fails: the few causes they can act on get
// their own words, everything else one plain sentence.
import { isHealthCheckError } from "../api/errors";
import type { StartOutcome } from "../lib/capture-start";

export type { StartOutcome };

export const START_NOTICES = {
  unreachable: "Couldn't start the capture: the service can't be reached. Check your connection and try again.",
  noMicrophone: "No microphone was found. Connect one, or choose it in your sound settings.",
  other: "Couldn't start the capture. Try again in a moment.",
} as const;

/** A failed start step, carrying what the user is told about it. */
export class StartFailure extends Error {
  constructor(
    message: string,
    readonly notice: string,
    options?: { cause?: unknown },
  ) {
    super(message, options);
  }
}

/** The notice of a failed capture creation: unreachable when the service gave no answer. */
export function createFailureNotice(error: unknown): string {
  if (isHealthCheckError(error)) return START_NOTICES.unreachable;
  // A service that does not answer within the limit is, for the user, one that can't be reached.
  if (error instanceof Error && /timed out after/.test(error.message)) return START_NOTICES.unreachable;
  return START_NOTICES.other;
}

/** The notice of a failed native start, from the native half's error text. */
export function nativeStartFailureNotice(text: string): string {
  return /No default input device|no input device|No microphone/i.test(text) ? START_NOTICES.noMicrophone : START_NOTICES.other;
}

export function noticeOf(error: unknown): string {
  return error instanceof StartFailure ? error.notice : START_NOTICES.other;
}
