import { useQuery } from "@tanstack/react-query";
import { getCalendarEvents } from "../api/catalogue";
import { calendarEventKeys } from "../api/query-keys";
import type { CalendarEvent } from "./offer";

export interface Timespan {
  from: string;
  to: string;
}

export function useCalendarEvents(timespan: Timespan, options: { enabled?: boolean } = {}) {
  const { from, to } = timespan;
  const query = useQuery({
    queryKey: calendarEventKeys.span(from, to),
    queryFn: () => getCalendarEvents({ from, to }) as Promise<CalendarEvent[]>,
    enabled: options.enabled ?? true,
  });
  return { events: query.data ?? [], refetch: query.refetch };
}
