// The greeting carousel's invitation to connect a calendar, Google's or Outlook's.
import { useConnectCalendar } from "./useConnectCalendar";
import { GoogleCalendarLogo, OutlookLogo } from "../components/icons";
import { MurmDropdown, MurmDropdownItem, MurmDropdownTrigger } from "../components/murm";
import { Button } from "../components/ui";

/** The banner's picture, drawn like the other banners' at the bottom right: a month sheet with
 * today's meeting marked and its call joined. */
function CalendarArt() {
  const days = Array.from({ length: 15 }, (_, index) => index);
  return (
    <svg className="greeting-picture greeting-calendar-art" viewBox="0 0 200 132" aria-hidden="true" focusable="false">
      <rect x="40" y="22" width="136" height="118" rx="14" fill="#ffffff" stroke="#c7d2fe" strokeWidth="2" />
      <path d="M40 36a14 14 0 0 1 14-14h108a14 14 0 0 1 14 14v12H40Z" fill="#6366f1" />
      <rect x="64" y="12" width="8" height="22" rx="4" fill="#4338ca" />
      <rect x="144" y="12" width="8" height="22" rx="4" fill="#4338ca" />
      {days.map((day) => (
        <rect
          key={day}
          x={54 + (day % 5) * 23}
          y={60 + Math.floor(day / 5) * 22}
          width="16"
          height="14"
          rx="4"
          fill={day === 7 ? "#6366f1" : "#e0e7ff"}
        />
      ))}
      <circle cx="150" cy="112" r="22" fill="#22c55e" stroke="#ffffff" strokeWidth="4" />
      <path d="M139 106h14a3 3 0 0 1 3 3v8a3 3 0 0 1-3 3h-14a3 3 0 0 1-3-3v-8a3 3 0 0 1 3-3Zm17 5 7-4v14l-7-4Z" fill="#ffffff" />
    </svg>
  );
}

export function GreetingCalendarBanner() {
  const { state, connectGoogle, connectOutlook } = useConnectCalendar();
  const connecting = state === "connecting";
  return (
    <div className="greeting-banner greeting-calendar-banner" data-banner="connect-calendar">
      <div>
        <strong>Connect your calendar</strong>
        <p>Get meeting alerts and join scheduled calls with one click.</p>
        {state === "error" && <p className="greeting-calendar-error">Something went wrong. Please try again.</p>}
        <div className="greeting-calendar-connect">
          <MurmDropdown contentAlign="start" contentClassName="greeting-calendar-menu">
            <MurmDropdownTrigger asChild>
              <Button size="sm" disabled={connecting}>
                {connecting ? "Connecting…" : "Connect Calendar"}
              </Button>
            </MurmDropdownTrigger>
            <MurmDropdownItem onSelect={connectGoogle}>
              <GoogleCalendarLogo size={14} />
              Google Calendar
            </MurmDropdownItem>
            <MurmDropdownItem onSelect={connectOutlook}>
              <OutlookLogo size={14} />
              Microsoft Outlook
            </MurmDropdownItem>
          </MurmDropdown>
        </div>
      </div>
      <CalendarArt />
    </div>
  );
}
