import { initAnalytics } from "../lib/analytics";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";

initAnalytics();

mountPage(
  <AuthProvider>
    <main data-page="meeting-detected" />
  </AuthProvider>,
);
