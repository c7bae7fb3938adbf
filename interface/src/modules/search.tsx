import { QueryProvider } from "../api/query";
import { initAnalytics } from "../lib/analytics";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { startSearchWindowEvents } from "../lib/search-window-events";

initAnalytics();
startSearchWindowEvents();

mountPage(
  <AuthProvider>
    <QueryProvider>
      <main data-page="search" />
    </QueryProvider>
  </AuthProvider>,
);
