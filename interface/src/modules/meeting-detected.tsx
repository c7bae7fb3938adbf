import { initAnalytics } from "../lib/analytics";
import { MeetingDetected } from "../meetings/MeetingDetected";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";

initAnalytics();

mountPage(
  <AuthProvider>
    <MeetingDetected />
  </AuthProvider>,
);
