// Raises a scheduled card shortly before each meeting of the user's synced calendar.
import { useCallback, useEffect, useRef, useState } from "react";
import { useCurrentUser } from "../api/user";
import { createMeetingDetectedNotification } from "../meetings/notification";
import { calendarPlatform, eventsToOffer, FETCH_INTERVAL, fetchWindow, notificationFor, NOTIFICATION_INTERVAL, type CalendarEvent } from "./offer";
import { useCalendarEvents } from "./useCalendarEvents";

export function useMonitorCalendarEvents({
  enabled = true,
  currentInitiator,
}: {
  enabled?: boolean;
  currentInitiator?: string | null;
}) {
  const { currentUser } = useCurrentUser();
  const synced = currentUser?.has_synced_calendar === true;
  const [timespan, setTimespan] = useState(() => fetchWindow(Date.now()));
  const { events, refetch } = useCalendarEvents(timespan, { enabled: enabled && synced });
  const offered = useRef(new Set<string>());
  const testEvents = useRef<CalendarEvent[]>([]);
  const latest = useRef({ events, currentInitiator });
  latest.current = { events, currentInitiator };

  useEffect(() => {
    if (!enabled || !synced) return;
    const slide = setInterval(() => {
      offered.current.clear();
      setTimespan(fetchWindow(Date.now()));
      void refetch();
    }, FETCH_INTERVAL);
    return () => clearInterval(slide);
  }, [enabled, synced, refetch]);

  useEffect(() => {
    if (!enabled || !synced) return;
    const check = setInterval(() => {
      const { events: fetched, currentInitiator: initiator } = latest.current;
      const all = [...fetched, ...testEvents.current];
      for (const event of eventsToOffer(all, Date.now(), offered.current, initiator)) {
        offered.current.add(event.id);
        void createMeetingDetectedNotification(calendarPlatform(event.platform_name), notificationFor(event));
      }
    }, NOTIFICATION_INTERVAL);
    return () => clearInterval(check);
  }, [enabled, synced]);

  const addTestEvents = useCallback((list: CalendarEvent[]) => {
    testEvents.current = [...list, ...testEvents.current];
  }, []);
  return { addTestEvents };
}
