import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { IntegrationConnector } from "../integrations/IntegrationConnector";

mountPage(
  <AuthProvider>
    <IntegrationConnector />
  </AuthProvider>,
);
