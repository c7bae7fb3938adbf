import { useState } from "react";
import { useParams } from "react-router";
import { Storage } from "../lib/storage";
import { updateWindowStyle } from "../widget/window-style";
import { useRecording } from "../recording/useRecording";
import { Recording } from "../widget/Recording";
import "../widget/widget.css";

export function MeetingStarted() {
  const { captureId } = useParams();
  const { isRecording } = useRecording();
  const [collapsed, setCollapsed] = useState(() => Storage.get("recording-widget-collapsed") === true);
  const toggle = () => {
    const next = !collapsed;
    Storage.set("recording-widget-collapsed", next);
    setCollapsed(next);
    void updateWindowStyle({ collapsed: next });
  };
  if (!isRecording || !captureId) {
    return (
      <main data-page="meeting-started" style={{ display: "grid", placeItems: "center", height: "100vh" }}>
        <span role="status" aria-label="Loading" style={{ width: 24, height: 24 }} />
      </main>
    );
  }
  return (
    <main data-page="meeting-started" style={{ minHeight: collapsed ? undefined : 280 }}>
      <Recording captureId={captureId} isCollapsed={collapsed} onCollapse={toggle} />
    </main>
  );
}
