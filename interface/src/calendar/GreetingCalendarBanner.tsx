// The greeting carousel's invitation to connect a calendar, Google's or Outlook's.
import { useConnectCalendar } from "./useConnectCalendar";
import { GoogleCalendarLogo, OutlookLogo } from "../components/icons";
import { MurmDropdown, MurmDropdownItem, MurmDropdownTrigger } from "../components/murm";
import { Button } from "../components/ui";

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
    </div>
  );
}
