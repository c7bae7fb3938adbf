// The search list's icons: artifact types, the loading rows' box and a meeting's date tile.
import type { ReactNode } from "react";
import type { ArtifactType } from "./artifact-icon";

const ARTIFACT_STYLE: Record<ArtifactType, { glyph: string; ground: string }> = {
  document: { glyph: "≣", ground: "#3b82f6" },
  code: { glyph: "</>", ground: "#374151" },
  file: { glyph: "▭", ground: "#9ca3af" },
  spreadsheet: { glyph: "▦", ground: "#16a34a" },
  slides: { glyph: "▶", ground: "#f59e0b" },
  gallery: { glyph: "▨", ground: "#ec4899" },
  search: { glyph: "◍", ground: "#8b5cf6" },
  "brand-fingerprint": { glyph: "◎", ground: "#9333ea" },
};

export function ArtifactIcon({
  type,
  size = "default",
  imageUrl,
  loading = false,
}: {
  type: ArtifactType | string;
  size?: "default" | "sm";
  imageUrl?: string | null;
  loading?: boolean;
}) {
  const style = ARTIFACT_STYLE[type as ArtifactType] ?? ARTIFACT_STYLE.file;
  const box = size === "sm" ? 30 : 36;
  const picture = type === "gallery" && imageUrl;
  return (
    <span
      className="artifact-icon"
      data-artifact-type={type}
      aria-hidden="true"
      style={{
        width: box,
        height: box,
        borderRadius: size === "sm" ? 8 : 10,
        background: picture ? `center / cover no-repeat url(${JSON.stringify(imageUrl)})` : style.ground,
        fontSize: size === "sm" ? 14 : 16,
      }}
    >
      {loading ? <span className="spinner" /> : picture ? null : style.glyph}
    </span>
  );
}

export function SuggestionListIcon({ icon, size = "default", background }: { icon?: ReactNode; size?: "default" | "sm"; background?: string }) {
  const box = size === "sm" ? 22 : 28;
  return (
    <span className="suggestion-list-icon" style={{ width: box, height: box, background: background ?? "linear-gradient(#e5e7eb, #d1d5db)" }}>
      {icon}
    </span>
  );
}

export function MeetingDateTile({ completedAt }: { completedAt?: string | null }) {
  const date = completedAt ? new Date(completedAt) : undefined;
  const valid = date && !Number.isNaN(date.getTime());
  return (
    <span className="meeting-date-tile" aria-hidden="true">
      <span className="meeting-date-month">{valid ? date.toLocaleString("en-US", { month: "short" }) : ""}</span>
      <span className="meeting-date-day">{valid ? date.getDate() : ""}</span>
    </span>
  );
}
