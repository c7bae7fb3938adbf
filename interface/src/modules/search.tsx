import { listen } from "../shell";
import { QueryProvider } from "../api/query";
import { initAnalytics } from "../lib/analytics";
import { setFreshInstallSession } from "../lib/fresh-install";
import { startSearchWindowEvents } from "../lib/search-window-events";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { setPopupMenuOpen } from "../search/popup-state";
import { Search } from "../search/Search";

initAnalytics();
startSearchWindowEvents();
// The page itself also needs both: the query is kept while the tray menu is up, the banners
// follow the fresh-install mode.
const report = (error: unknown) => console.error(error);
listen<{ open?: boolean }>("search-popup-menu", (event) => setPopupMenuOpen(event.payload?.open === true)).catch(report);
listen("search-fresh-install", () => setFreshInstallSession()).catch(report);

mountPage(
  <AuthProvider>
    <QueryProvider>
      <Search />
    </QueryProvider>
  </AuthProvider>,
);
