import { useNavigate } from "react-router";
import { SupportLink } from "../components/SupportLink";
import { TrafficLights } from "../components/TrafficLights";
import { reportError } from "../lib/reporting";
import { WarningTriangleIcon } from "../components/icons";
import { Button } from "../components/ui";

export function ErrorBoundaryFallback() {
  const navigate = useNavigate();
  const refresh = () => {
    Promise.resolve(navigate("/")).catch(reportError);
  };
  return (
    <main className="full-window-state" data-page="error">
      <TrafficLights />
      <div className="badge badge-warning" aria-hidden>
        <WarningTriangleIcon size={22} />
      </div>
      <h1>Something went wrong</h1>
      <p>Please refresh and try again.</p>
      <Button variant="secondary" onClick={refresh}>
        Refresh Murmurscope
      </Button>
      <p className="small bottom">
        If this problem persists, contact <SupportLink />
      </p>
    </main>
  );
}
