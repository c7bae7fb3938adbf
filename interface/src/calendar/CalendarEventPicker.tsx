import { clock12 } from "../lib/time-format";
import type { CalendarEvent } from "./offer";
import { CheckmarkIcon } from "../components/icons";
import { ScrollArea, Separator } from "../components/ui";

const clock = (iso: string) => clock12(new Date(iso));

export function Event({ event, selected }: { event: CalendarEvent; selected: boolean }) {
  return (
    <span className="calendar-event">
      <span className="calendar-event-text">
        <span className="calendar-event-name">{event.name}</span>
        <span className="calendar-event-time">{`${clock(event.start)} - ${clock(event.end)}`}</span>
      </span>
      {selected && (
        <CheckmarkIcon className="calendar-event-check" size={12} title="Selected" />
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
    <ScrollArea className="calendar-picker" role="listbox" style={{ maxHeight: "calc(100vh - 60px)" }}>
      {events.map((event) => (
        <button key={event.id} type="button" role="option" aria-selected={event.id === selectedEventId} onClick={pick(event)}>
          <Event event={event} selected={event.id === selectedEventId} />
        </button>
      ))}
      <Separator className="calendar-picker-separator" />
      <button type="button" role="option" aria-selected={false} onClick={pick(null)}>
        None
      </button>
    </ScrollArea>
  );
}
