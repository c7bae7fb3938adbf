import { emitReopenSearch, getCurrentWindow, onCloseRequested } from "../shell";
import { QueryProvider } from "../api/query";
import { initAnalytics } from "../lib/analytics";
import { mountPage } from "../page-root";
import { AuthProvider } from "../providers/AuthProvider";
import { Feedback } from "../feedback/Feedback";

initAnalytics();
// Closing the feedback window brings the search window back; the feedback window still closes.
onCloseRequested(() => {
  emitReopenSearch("search")
    .catch((error: unknown) => console.error(error))
    .finally(() => getCurrentWindow().destroy().catch((error: unknown) => console.error(error)));
}).catch((error: unknown) => console.error(error));

mountPage(
  <AuthProvider>
    <QueryProvider>
      <Feedback />
    </QueryProvider>
  </AuthProvider>,
);
