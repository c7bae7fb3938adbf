import { getCurrentWindow, onApiUnresponsive, onCloseRequested, onFocusChanged } from "../shell";
import { getAppVersion } from "../lib/app-version";
import { QueryProvider } from "../api/query";
import { loadRoute } from "../api/request";
import { initAnalytics } from "../lib/analytics";
import { logger } from "../lib/logger";
import { ReportingErrorBoundary, startErrorReporting } from "../lib/reporting";
import { mountPage } from "../page-root";
import { AppStateProvider } from "../providers/AppStateProvider";
import { AuthProvider } from "../providers/AuthProvider";
import { AppRouter } from "../routes/AppRouter";

const report = (error: unknown) => console.error(error);

// The main window lives for the whole run: a close request only hides it.
onCloseRequested(() => {
  getCurrentWindow()
    .hide()
    .catch((error: unknown) => logger.error(`Failed to hide window: ${String(error)}`));
}).catch(report);
onFocusChanged((focused) => document.body.classList.toggle("window-blurred", !focused)).catch(report);
// Other windows hand an unavailable service to this one.
onApiUnresponsive(() => loadRoute("/api-unresponsive")).catch(report);
getAppVersion().then(startErrorReporting, () => startErrorReporting("2.3.6"));
initAnalytics();

mountPage(
  <ReportingErrorBoundary>
    <QueryProvider>
      <AppStateProvider>
        <AuthProvider>
          <AppRouter />
        </AuthProvider>
      </AppStateProvider>
    </QueryProvider>
  </ReportingErrorBoundary>,
);
