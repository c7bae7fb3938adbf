import { useEffect } from "react";
import { getCurrentWindow } from "../shell";
import { logger } from "../lib/logger";
import { showStartNotice } from "../lib/capture-start";
import { useRecording } from "../recording/useRecording";
import { MurmurscopeMark, RecordIcon } from "../components/icons";
import { Button } from "../components/ui";

export function Idle() {
  const { startRecording } = useRecording();
  useEffect(() => {
    getCurrentWindow()
      .hide()
      .catch((error: unknown) => logger.error(`Failed to hide the main window: ${String(error)}`));
  }, []);
  return (
    <main data-page="idle" data-drag-region className="idle-page force-dark-theme">
      <div className="idle-mark" aria-hidden="true">
        <MurmurscopeMark size={22} />
      </div>
      <Button size="sm" onClick={() => void startRecording({ source: "sidebar_button" }).then(showStartNotice)}>
        <RecordIcon size={14} />
        New capture
      </Button>
    </main>
  );
}
