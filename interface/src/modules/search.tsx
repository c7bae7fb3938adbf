import { QueryProvider } from "../api/query";
import { initAnalytics } from "../lib/analytics";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { hideOnFocusLost } from "./start-up";

initAnalytics();
hideOnFocusLost();

mountPage(
  <AuthProvider>
    <QueryProvider>
      <main data-page="search" />
    </QueryProvider>
  </AuthProvider>,
);
