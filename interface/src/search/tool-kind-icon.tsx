// The mark of an outside tool or of a kind of suggestion.
import type { ComponentType } from "react";
import * as Icons from "../components/icons";
import type { IconProps } from "../components/icons";

const TOOL_LOGOS: Record<string, ComponentType<IconProps>> = {
  slack: Icons.SlackLogo,
  gmail: Icons.GmailLogo,
  linear: Icons.LinearLogo,
  google_docs: Icons.GoogleDocsLogo,
  grammarly: Icons.GrammarlyLogo,
  notion: Icons.NotionLogo,
  cursor: Icons.CursorLogo,
  windsurf: Icons.WindsurfLogo,
  lovable: Icons.LovableLogo,
  outlook: Icons.OutlookLogo,
  google_calendar: Icons.GoogleCalendarLogo,
};

const KIND_GLYPHS: Record<string, ComponentType<IconProps>> = {
  calendar_event: Icons.CalendarIcon,
  slack_message: Icons.MegaphoneFillIcon,
  gmail_message: Icons.EnvelopeFillIcon,
  create_linear_issue: Icons.LinearLogo,
  add_linear_issue_comment: Icons.LinearLogo,
  update_linear_issue: Icons.LinearLogo,
  linear_update: Icons.ChecklistIcon,
  code_prompt: Icons.CodeBracketsIcon,
  notepad: Icons.NoteTextIcon,
  meeting_summary: Icons.TextAppendIcon,
  document: Icons.DocumentFillIcon,
};

/** The gradient class of a kind's box; none for a kind without its own. */
export const TOOL_KIND_BG_CLASS: Record<string, string> = {
  meeting_summary: "kind-bg--meeting-summary",
  document: "kind-bg--document",
  code_prompt: "kind-bg--code-prompt",
  slack_message: "kind-bg--slack-message",
  gmail_message: "kind-bg--gmail-message",
  linear_update: "kind-bg--linear-update",
  create_linear_issue: "kind-bg--linear-issue",
  add_linear_issue_comment: "kind-bg--linear-issue",
  update_linear_issue: "kind-bg--linear-issue",
  calendar_event: "kind-bg--calendar-event",
  notepad: "kind-bg--notepad",
};

function own<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

export function ToolKindIcon({ tool, kind, size = "default" }: { tool?: string; kind?: string; size?: "default" | "sm" }) {
  if (tool !== undefined) {
    const Logo = own(TOOL_LOGOS, tool) ?? Icons.DocumentFillIcon;
    return <Logo size={size === "sm" ? 12 : 16} className="tool-icon" data-tool={tool} />;
  }
  const Glyph = own(KIND_GLYPHS, kind ?? "");
  const px = size === "sm" ? 14 : 20;
  if (!Glyph) return <Icons.BubbleIcon size={px} className="kind-icon kind-icon--other" data-kind={kind} />;
  return <Glyph size={px} className="kind-icon" data-kind={kind} />;
}

export function kindBackgroundClass(kind: string | undefined): string | undefined {
  return kind === undefined ? undefined : own(TOOL_KIND_BG_CLASS, kind);
}
