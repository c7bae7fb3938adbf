import { SupportLink } from "../components/SupportLink";
import { useNetworkStatus } from "../hooks/useNetworkStatus";
import { OfflineIcon } from "../components/icons";

/** Covers the window while the connection is lost. */
export function NoInternetScreen() {
  const { isOnline } = useNetworkStatus();
  if (isOnline) return null;
  return (
    <div className="overlay full-window-state" role="alertdialog" aria-label="No internet connection">
      <div className="badge badge-warning" aria-hidden>
        <OfflineIcon size={22} />
      </div>
      <h1>No internet connection</h1>
      <p>Please check your Wi-Fi or network settings</p>
      <p className="small bottom">
        If this problem persists, contact <SupportLink />
      </p>
    </div>
  );
}
