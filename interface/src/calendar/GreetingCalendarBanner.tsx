import { useState } from "react";
import { useConnectCalendar, type ConnectIntegration } from "./useConnectCalendar";

export function GreetingCalendarBanner({ connectIntegration }: { connectIntegration?: ConnectIntegration }) {
  const { state, connectGoogle, connectOutlook } = useConnectCalendar({ connectIntegration });
  const [menuOpen, setMenuOpen] = useState(false);
  const connecting = state === "connecting";
  const choose = (connect: () => void) => () => {
    setMenuOpen(false);
    connect();
  };
  return (
    <section className="greeting-calendar-banner">
      <h2>Connect your calendar</h2>
      <p>Get meeting alerts and join scheduled calls with one click.</p>
      {state === "error" && <p style={{ color: "#ef4444" }}>Something went wrong. Please try again.</p>}
      <button type="button" disabled={connecting} aria-haspopup="menu" onClick={() => setMenuOpen((open) => !open)}>
        {connecting ? "Connecting…" : "Connect Calendar"}
      </button>
      {menuOpen && !connecting && (
        <div role="menu">
          <button type="button" role="menuitem" onClick={choose(connectGoogle)}>
            Google Calendar
          </button>
          <button type="button" role="menuitem" onClick={choose(connectOutlook)}>
            Microsoft Outlook
          </button>
        </div>
      )}
    </section>
  );
}
