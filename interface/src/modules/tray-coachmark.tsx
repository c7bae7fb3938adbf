import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { hideOnFocusLost } from "./start-up";

hideOnFocusLost();

mountPage(
  <AuthProvider>
    <main data-page="tray-coachmark" />
  </AuthProvider>,
);
