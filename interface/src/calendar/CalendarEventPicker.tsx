import { clock12 } from "../lib/time-format";
import type { CalendarEvent } from "./offer";

const clock = (iso: string) => clock12(new Date(iso));

export function Event({ event, selected }: { event: CalendarEvent; selected: boolean }) {
  return (
    <span className="calendar-event">
      <span className="calendar-event-text">
        <span className="calendar-event-name">{event.name}</span>
        <span className="calendar-event-time">{`${clock(event.start)} - ${clock(event.end)}`}</span>
      </span>
      {selected && (
        <svg className="calendar-event-check" width="12" height="12" viewBox="0 0 12 12" aria-label="Selected" role="img">
          <path d="M2 6l3 3 5-6" fill="none" stroke="currentColor" strokeWidth="1.5" />
        </svg>
      )}
    </span>
  );
}

export interface CalendarEventPickerProps {
  events: CalendarEvent[];
  selectedEventId: string | null | undefined;
  onSelect: (event: CalendarEvent | null) => void;
}

export function CalendarEventPicker({ events, selectedEventId, onSelect }: CalendarEventPickerProps) {
  if (events.length === 0) {
    return <p className="calendar-picker-empty">No meetings happening now or starting soon on your calendar</p>;
  }
  const pick = (event: CalendarEvent | null) => (e: React.MouseEvent) => {
    e.stopPropagation();
    onSelect(event);
  };
  return (
    <div className="calendar-picker" role="listbox" style={{ maxHeight: "calc(100vh - 60px)", overflowY: "auto" }}>
      {events.map((event) => (
        <button key={event.id} type="button" role="option" aria-selected={event.id === selectedEventId} onClick={pick(event)}>
          <Event event={event} selected={event.id === selectedEventId} />
        </button>
      ))}
      <hr />
      <button type="button" role="option" aria-selected={false} onClick={pick(null)}>
        None
      </button>
    </div>
  );
}
