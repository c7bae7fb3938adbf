import { useQuery } from "@tanstack/react-query";
import { getCalendarEvents } from "../api/catalogue";
import { calendarEventKeys } from "../api/query-keys";
import type { CalendarEvent } from "./offer";

export interface Timespan {
  from: string;
  to: string;
}

export function useCalendarEvents(timespan: Timespan, options: { enabled?: boolean } = {}) {
  const query = useQuery({
    queryKey: calendarEventKeys.span(timespan.from, timespan.to),
    queryFn: () => getCalendarEvents(timespan) as Promise<CalendarEvent[]>,
    enabled: options.enabled ?? true,
  });
  return { ...query, events: query.data ?? [] };
}
