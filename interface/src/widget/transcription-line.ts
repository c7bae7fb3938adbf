// The widget's one line about transcription: what the user must know while a source's speech
// does not reach the service, or after some of it never did.
import { useState } from "react";
import { useShellEvent } from "../hooks/useShellEvent";
import { onTranscriptionStatus, type TranscriptionStatus } from "../shell";

export const PAUSED_LINE = "Transcription paused: reconnecting…";
export const AUDIO_LOST_LINE = "Some audio was not transcribed";

export function transcriptionLine(status: TranscriptionStatus, lostBefore: boolean): string | null {
  const sources = [status.microphone, status.system];
  if (lostBefore || sources.some((source) => source?.audio_lost)) return AUDIO_LOST_LINE;
  if (sources.some((source) => source?.paused)) return PAUSED_LINE;
  return null;
}

/** The line for the recording shown, or null while all is well; lost audio stays said. */
export function useTranscriptionLine(): string | null {
  const [line, setLine] = useState<string | null>(null);
  useShellEvent(onTranscriptionStatus, (status) =>
    setLine((shown) => transcriptionLine(status, shown === AUDIO_LOST_LINE)),
  );
  return line;
}
