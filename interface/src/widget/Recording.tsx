// The recording widget: collapse, the capture's title with its calendar event, the level
// meter and the stop button over the notes.
import { useEffect, useRef, useState } from "react";
import { Artifact, type ArtifactHandle } from "../chat/Artifact";
import type { Artifact as ArtifactRecord } from "../chat/types";
import { addError } from "../hooks/useErrors";
import { logEvent } from "../lib/analytics";
import { MarqueeText } from "../components/MarqueeText";
import { CalendarEventPicker } from "../calendar/CalendarEventPicker";
import { formatISOWithOffset } from "../calendar/offer";
import { useCalendarEvents } from "../calendar/useCalendarEvents";
import { useModifyCaptureCalendarEvent } from "../calendar/useModifyCaptureCalendarEvent";
import { useCapture } from "../recording/capture-api";
import { useRecording } from "../recording/useRecording";
import { onFocusChanged } from "../shell";
import { Equalizer } from "./Equalizer";
import { useTranscriptionLine } from "./transcription-line";
import { ChevronRightIcon, StopIcon } from "../components/icons";
import { MurmPopover } from "../components/murm";

const AROUND_MS = 15 * 60_000;

function around(createdAt: string | undefined) {
  const at = createdAt ? new Date(createdAt).getTime() : NaN;
  if (Number.isNaN(at)) return { from: "", to: "" };
  return { from: formatISOWithOffset(new Date(at - AROUND_MS)), to: formatISOWithOffset(new Date(at + AROUND_MS)) };
}

export interface RecordingProps {
  /** The capture's notes document; without one the notes area shows its placeholder only. */
  artifact?: ArtifactRecord;
  captureId: string;
  isCollapsed: boolean;
  onCollapse: () => void;
}

export function Recording({ artifact, captureId, isCollapsed, onCollapse }: RecordingProps) {
  const { capture } = useCapture(captureId);
  const { stopRecording } = useRecording();
  const [stopping, setStopping] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const notes = useRef<HTMLDivElement>(null);
  const editor = useRef<ArtifactHandle>(null);
  const notepadUsed = useRef(false);
  const focusNotes = () => (editor.current ? editor.current.focus() : notes.current?.focus());
  const span = around(capture?.created_at);
  const { events } = useCalendarEvents(span, { enabled: Boolean(capture && span.from) });
  const { update } = useModifyCaptureCalendarEvent(captureId);
  const hasEvents = events.length > 0;
  const title = capture?.title || "Meeting";
  const transcriptionLine = useTranscriptionLine();
  const lineShown = Boolean(transcriptionLine) && !isCollapsed;

  useEffect(() => {
    const stop = onFocusChanged((focused) => {
      if (focused && !isCollapsed) focusNotes();
    });
    return () => void stop.then((unlisten) => unlisten(), () => {});
  }, [isCollapsed]);

  const stop = () => {
    if (stopping) return;
    setStopping(true);
    void stopRecording("user_requested");
  };

  const select = (event: Parameters<typeof update>[0]) => {
    setPickerOpen(false);
    update(event).catch((error: unknown) => addError("Failed to update calendar event", error));
  };

  return (
    <div className={`recording-widget-frame${isCollapsed ? " collapsed" : ""}`} data-testid="recording-widget">
      <header className="recording-header" data-drag-region>
        <button
          type="button"
          className="recording-collapse"
          title={isCollapsed ? "Expand" : "Collapse"}
          aria-label={isCollapsed ? "Expand" : "Collapse"}
          aria-expanded={!isCollapsed}
          onClick={(e) => {
            e.stopPropagation();
            onCollapse();
          }}
        >
          <ChevronRightIcon size={12} style={{ transform: `rotate(${isCollapsed ? 0 : 90}deg)` }} />
        </button>
        <MurmPopover
          isOpen={pickerOpen && hasEvents && !isCollapsed}
          onOpenChange={setPickerOpen}
          className="recording-picker-popover"
          trigger={
            <button
              type="button"
              className="recording-title"
              // Collapsed, the button picks nothing and the title may not fit: it shows the whole title.
              title={isCollapsed ? title : hasEvents ? "Change event" : "Attach event"}
              disabled={!hasEvents || isCollapsed}
              style={{ opacity: !hasEvents && !isCollapsed ? 0.5 : 1 }}
            >
              <MarqueeText text={title} disableAnimation />
            </button>
          }
        >
          <CalendarEventPicker events={events} selectedEventId={capture?.calendar_events?.[0]?.id} onSelect={select} />
        </MurmPopover>
        {!hasEvents && !isCollapsed && (
          <span role="tooltip" className="recording-title-tooltip murm-tooltip">
            No calendar events around this time
          </span>
        )}
        <div className="recording-controls" style={{ pointerEvents: isCollapsed ? "none" : undefined }}>
          <Equalizer />
          <button type="button" className="recording-stop" title="Stop capture" disabled={stopping} onClick={stop}>
            <StopIcon size={12} />
          </button>
        </div>
      </header>
      {lineShown && (
        <div role="status" className="recording-transcription-line">
          {transcriptionLine}
        </div>
      )}
      <div
        className={`recording-notes${lineShown ? " below-line" : ""}`}
        style={{ opacity: isCollapsed ? 0 : 1, pointerEvents: isCollapsed ? "none" : undefined }}
        onClick={focusNotes}
      >
        {artifact ? (
          <Artifact
            key={artifact.id}
            ref={editor}
            artifact={artifact}
            isEditable
            editorClassName="recording-widget"
            placeholder="Write notes…"
            onChange={() => {
              if (notepadUsed.current) return;
              notepadUsed.current = true;
              logEvent("notepad_used", { capture_id: captureId });
            }}
          />
        ) : (
          <div ref={notes} tabIndex={-1} className="recording-notes-placeholder">
            Write notes…
          </div>
        )}
      </div>
    </div>
  );
}
