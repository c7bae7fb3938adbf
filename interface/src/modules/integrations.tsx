import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";

mountPage(
  <AuthProvider>
    <main data-page="integrations" />
  </AuthProvider>,
);
