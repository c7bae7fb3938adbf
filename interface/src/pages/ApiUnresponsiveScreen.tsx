import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { checkServerHealth } from "../api/request";
import { openSupportMail, SupportLink } from "../components/SupportLink";
import { TrafficLights } from "../components/TrafficLights";
import { logger } from "../lib/logger";
import { OfflineIcon } from "../components/icons";
import { Button } from "../components/ui";

const RETRY_SECONDS = 30;

/** The countdown after `elapsed` seconds: 30, 29, …, 1, then 30 again. */
export function countdownAt(elapsed: number): number {
  return RETRY_SECONDS - (elapsed % RETRY_SECONDS);
}

export function ApiUnresponsiveScreen() {
  const navigate = useNavigate();
  const [elapsed, setElapsed] = useState(0);

  useEffect(() => {
    const tick = setInterval(() => setElapsed((n) => n + 1), 1000);
    const check = setInterval(() => {
      checkServerHealth(undefined).then(
        () => navigate("/"),
        (error: unknown) => logger.warn(`Automatic health check failed, server still unhealthy: ${String(error)}`),
      );
    }, RETRY_SECONDS * 1000);
    return () => {
      clearInterval(tick);
      clearInterval(check);
    };
  }, [navigate]);

  const tryAgain = () =>
    checkServerHealth(undefined).then(
      () => navigate("/"),
      (error: unknown) => logger.warn(`Server is still unhealthy, staying on error screen: ${String(error)}`),
    );

  return (
    <main className="full-window-state" data-page="api-unresponsive">
      <TrafficLights />
      <div className="badge badge-danger" aria-hidden>
        <OfflineIcon size={22} />
      </div>
      <h1>Murmurscope is unavailable</h1>
      <p>
        We’re experiencing issues connecting to our servers.
        <br />
        This might be a temporary issue on our end.
      </p>
      <p className="countdown">Next automatic retry in {countdownAt(elapsed)} seconds</p>
      <Button size="lg" onClick={tryAgain}>
        Try Again
      </Button>
      <Button size="lg" variant="outline" onClick={openSupportMail}>
        Contact Support
      </Button>
      <p className="small">
        If this issue persists, please reach out to <SupportLink />
      </p>
    </main>
  );
}
