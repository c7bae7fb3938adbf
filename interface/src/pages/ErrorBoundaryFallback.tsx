import { useNavigate } from "react-router";
import { SupportLink } from "../components/SupportLink";
import { TrafficLights } from "../components/TrafficLights";
import { reportError } from "../lib/reporting";

export function ErrorBoundaryFallback() {
  const navigate = useNavigate();
  const refresh = () => {
    Promise.resolve(navigate("/")).catch(reportError);
  };
  return (
    <main className="full-window-state" data-page="error">
      <TrafficLights />
      <div className="badge badge-warning" aria-hidden>
        ⚠
      </div>
      <h1>Something went wrong</h1>
      <p>Please refresh and try again.</p>
      <button type="button" className="button button-secondary" onClick={refresh}>
        Refresh Murmurscope
      </button>
      <p className="small bottom">
        If this problem persists, contact <SupportLink />
      </p>
    </main>
  );
}
