import { useParams } from "react-router";
import { useArtifact, useCaptureChatThreads } from "../chat/artifacts";
import { useLocalStorageState } from "../hooks/useLocalStorageState";
import { updateWindowStyle } from "../recording/window-style";
import { useRecording } from "../recording/useRecording";
import { Recording } from "../widget/Recording";
import "../widget/widget.css";
import { Loader } from "../components/ui";

/** The capture's notes: the first artifact of its thread of kind "notes", loaded. */
function useNotesDocument(captureId: string | undefined) {
  const { threads } = useCaptureChatThreads({ captureId: captureId ?? "" });
  const notes = threads.find((thread) => thread.metadata?.kind === "notes");
  return useArtifact(notes?.artifacts[0]?.id).artifact;
}

export function MeetingStarted() {
  const { captureId } = useParams();
  const { isRecording } = useRecording();
  const artifact = useNotesDocument(captureId);
  const [stored, setCollapsed] = useLocalStorageState<boolean>("recording-widget-collapsed", { defaultValue: false });
  const collapsed = stored === true;
  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    void updateWindowStyle({ collapsed: next });
  };
  // Shown while native capture starts (up to 10 s) and after a stop.
  if (!isRecording || !captureId) {
    return (
      <main data-page="meeting-started" className="widget-loading">
        <Loader size={24} />
      </main>
    );
  }
  return (
    <main data-page="meeting-started" style={{ minHeight: collapsed ? undefined : 280 }}>
      <Recording artifact={artifact} captureId={captureId} isCollapsed={collapsed} onCollapse={toggle} />
    </main>
  );
}
