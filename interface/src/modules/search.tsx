import { getCurrentWindow, invoke, listen, onFocusChanged } from "../shell";
import { QueryProvider } from "../api/query";
import { initAnalytics } from "../lib/analytics";
import { isFreshInstallSession, markFreshInstall } from "../lib/fresh-install";
import { logger } from "../lib/logger";
import { Storage } from "../lib/storage";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { isPopupMenuOpen, setPopupMenuOpen } from "../search/popup-state";
import { Search } from "../search/Search";

initAnalytics();
const log = (error: unknown) => console.error(error);

listen<{ open?: boolean }>("search-popup-menu", (event) => setPopupMenuOpen(event.payload?.open === true)).catch(log);
listen("search-fresh-install", () => markFreshInstall()).catch(log);
listen("reopen-search", () => {
  const window = getCurrentWindow();
  window
    .show()
    .then(() => window.setFocus())
    .catch(log);
}).catch(log);
onFocusChanged((focused) => {
  if (focused || isPopupMenuOpen()) return;
  getCurrentWindow()
    .hide()
    .catch((error: unknown) => logger.error(`Failed to hide window: ${String(error)}`));
  // The first hide after a fresh install points at the tray icon, once.
  if (isFreshInstallSession() && Storage.get("tray-coachmark-shown") !== true) {
    invoke("show_tray_coachmark")
      .then(() => Storage.set("tray-coachmark-shown", true))
      .catch((error: unknown) => logger.error(`Failed to show tray coachmark: ${String(error)}`));
  }
}).catch(log);

mountPage(
  <AuthProvider>
    <QueryProvider>
      <Search />
    </QueryProvider>
  </AuthProvider>,
);
