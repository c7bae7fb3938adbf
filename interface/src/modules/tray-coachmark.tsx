import { TrayCoachmark } from "../coachmark/TrayCoachmark";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { hideOnFocusLost } from "./start-up";

hideOnFocusLost();

mountPage(
  <AuthProvider>
    <TrayCoachmark />
  </AuthProvider>,
);
