// A test-only page of the end-to-end build: one artifact's notes pane, fetched from the fake
// service, with the chat request at hand for the tests.
import { useEffect } from "react";
import { QueryProvider } from "../../src/api/query";
import { Artifact } from "../../src/chat/Artifact";
import { useArtifact } from "../../src/chat/artifacts";
import { useExtensibility, type ProcessRequestOptions } from "../../src/chat/extensibility";
import { mountPage } from "../../src/page-root";
import { AuthProvider } from "../../src/providers/AuthProvider";

const artifactId = new URLSearchParams(window.location.search).get("artifact") ?? "a1";

function NotesProbe() {
  const { artifact } = useArtifact(artifactId);
  const { processRequest } = useExtensibility();
  useEffect(() => {
    Object.assign(window, {
      notes: { performQuery: (query: string, options: ProcessRequestOptions) => processRequest(query, options) },
    });
  }, [processRequest]);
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
