import { QueryProvider } from "../api/query";
import { initAnalytics } from "../lib/analytics";
import { startSearchWindowEvents } from "../search/search-window-events";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { Search } from "../search/Search";

initAnalytics();
startSearchWindowEvents();

mountPage(
  <AuthProvider>
    <QueryProvider>
      <Search />
    </QueryProvider>
  </AuthProvider>,
);
