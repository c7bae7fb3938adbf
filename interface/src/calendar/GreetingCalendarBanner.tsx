// The greeting carousel's invitation to connect a calendar, Google's or Outlook's.
import { useState } from "react";
import { useConnectCalendar } from "./useConnectCalendar";

export function GreetingCalendarBanner() {
  const { state, connectGoogle, connectOutlook } = useConnectCalendar();
  const [menuOpen, setMenuOpen] = useState(false);
  const connecting = state === "connecting";
  const choose = (connect: () => void) => () => {
    setMenuOpen(false);
    connect();
  };
  return (
    <div className="greeting-banner greeting-calendar-banner" data-banner="connect-calendar">
      <div>
        <strong>Connect your calendar</strong>
        <p>Get meeting alerts and join scheduled calls with one click.</p>
        {state === "error" && <p className="greeting-calendar-error">Something went wrong. Please try again.</p>}
        <div className="greeting-calendar-connect">
          <button type="button" disabled={connecting} aria-haspopup="menu" aria-expanded={menuOpen && !connecting} onClick={() => setMenuOpen((open) => !open)}>
            {connecting ? "Connecting…" : "Connect Calendar"}
          </button>
          {menuOpen && !connecting && (
            <div role="menu" className="greeting-calendar-menu">
              <button type="button" role="menuitem" onClick={choose(connectGoogle)}>
                Google Calendar
              </button>
              <button type="button" role="menuitem" onClick={choose(connectOutlook)}>
                Microsoft Outlook
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
