// A test-only page of the end-to-end build: one artifact's notes pane, fetched from the fake
// service, with the chat request and the integration connection at hand for the tests.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { getChatThread } from "../../src/api/catalogue";
import { chatThreadKeys } from "../../src/api/query-keys";
import { QueryProvider } from "../../src/api/query";
import { Artifact } from "../../src/chat/Artifact";
import { useArtifact } from "../../src/chat/artifacts";
import { useExtensibility, type ProcessRequestOptions } from "../../src/chat/extensibility";
import { getCurrentUser } from "../../src/api/catalogue";
import { useConnectIntegration } from "../../src/integrations/connect";
import { mountPage } from "../../src/page-root";
import { AuthProvider } from "../../src/providers/AuthProvider";
// Drawn with the app's own style sheets, as the notes are in the widget.
import "../../src/styles/frame.css";

const artifactId = new URLSearchParams(window.location.search).get("artifact") ?? undefined;

function NotesProbe() {
  const { artifact } = useArtifact(artifactId);
  const { processRequest } = useExtensibility();
  const connect = useConnectIntegration();
  const client = useQueryClient();
  useEffect(() => {
    const outcome: string[] = [];
    Object.assign(window, {
      widgets: {
        performQuery: (query: string, options: ProcessRequestOptions) => processRequest(query, options),
        connectOutlook: () =>
          connect({
            kind: "microsoft_graph",
            label: "Outlook Calendar",
            finderFn: async () => (await getCurrentUser()).has_synced_calendar === true,
            onSuccess: () => outcome.push("success"),
            onError: (error) => outcome.push(`error: ${String(error)}`),
          }),
        outcome,
        loadThread: (threadId: string, captureId: string) =>
          client.fetchQuery({ queryKey: chatThreadKeys.detail(threadId, captureId), queryFn: () => getChatThread(threadId) }),
        thread: (threadId: string, captureId: string) => client.getQueryData(chatThreadKeys.detail(threadId, captureId)),
      },
    });
  }, [processRequest, connect, client]);
  if (!artifact) return null;
  return (
    <div data-page="notes-probe">
      <Artifact artifact={artifact} isEditable editorClassName="notes-editor" />
    </div>
  );
}

mountPage(
  <AuthProvider>
    <QueryProvider>
      <NotesProbe />
    </QueryProvider>
  </AuthProvider>,
);
