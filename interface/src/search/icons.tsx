// The search list's icons: artifact types, the loading rows' box and a meeting's date tile.
import type { ComponentType, ReactNode } from "react";
import {
  CalendarIcon,
  CodeFileIcon,
  FileIcon,
  FingerprintIcon,
  GlobeIcon,
  ImageIcon,
  SheetIcon,
  SlidesIcon,
  TextFileIcon,
  type IconProps,
} from "../components/icons";
import { cn } from "../lib/cn";
import { shortMonth } from "../lib/time-format";
import type { ArtifactType } from "./artifact-icon";
import { kindBackgroundClass, ToolKindIcon } from "./tool-kind-icon";

const ARTIFACT_STYLE: Record<ArtifactType, { Glyph: ComponentType<IconProps>; ground: string }> = {
  document: { Glyph: TextFileIcon, ground: "#3b82f6" },
  code: { Glyph: CodeFileIcon, ground: "#374151" },
  file: { Glyph: FileIcon, ground: "#9ca3af" },
  spreadsheet: { Glyph: SheetIcon, ground: "#16a34a" },
  slides: { Glyph: SlidesIcon, ground: "#f59e0b" },
  gallery: { Glyph: ImageIcon, ground: "#ec4899" },
  search: { Glyph: GlobeIcon, ground: "#8b5cf6" },
  "brand-fingerprint": { Glyph: FingerprintIcon, ground: "#9333ea" },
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
  const style = Object.hasOwn(ARTIFACT_STYLE, type) ? ARTIFACT_STYLE[type as ArtifactType] : ARTIFACT_STYLE.file;
  const box = size === "sm" ? 30 : 36;
  const picture = type === "gallery" && imageUrl;
  const { Glyph } = style;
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
      }}
    >
      {loading ? <span className="spinner" /> : picture ? null : <Glyph size={size === "sm" ? 18 : 20} />}
    </span>
  );
}

export function SuggestionListIcon({
  icon,
  kind,
  size = "default",
  background,
}: {
  icon?: ReactNode;
  kind?: string;
  size?: "default" | "sm";
  background?: string;
}) {
  const box = size === "sm" ? 22 : 28;
  const kindClass = background ? undefined : kindBackgroundClass(kind);
  return (
    <span
      className={cn("suggestion-list-icon", kindClass ?? (background ? undefined : "kind-bg--neutral"))}
      style={{ width: box, height: box, background }}
    >
      {icon ?? <ToolKindIcon kind={kind} size={size} />}
    </span>
  );
}

export function MeetingDateTile({ completedAt }: { completedAt?: string | null }) {
  const date = completedAt ? new Date(completedAt) : undefined;
  const valid = date && !Number.isNaN(date.getTime());
  if (!valid) {
    return (
      <span className="meeting-date-tile" aria-hidden="true">
        <CalendarIcon size={14} />
      </span>
    );
  }
  return (
    <span className="meeting-date-tile" aria-hidden="true">
      <span className="meeting-date-month">{shortMonth(date)}</span>
      <span className="meeting-date-day">{date.getDate()}</span>
    </span>
  );
}
