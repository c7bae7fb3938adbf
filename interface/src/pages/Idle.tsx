import { useEffect } from "react";
import { getCurrentWindow } from "../shell";
import { logger } from "../lib/logger";
import { useRecording } from "../recording/useRecording";

export function Idle() {
  const { startRecording } = useRecording();
  useEffect(() => {
    getCurrentWindow()
      .hide()
      .catch((error: unknown) => logger.error(`Failed to hide the main window: ${String(error)}`));
  }, []);
  return (
    <main data-page="idle" data-drag-region className="idle-page">
      <div className="idle-mark" aria-hidden="true" />
      <button type="button" onClick={() => void startRecording({ source: "sidebar_button" })}>
        New capture
      </button>
    </main>
  );
}
