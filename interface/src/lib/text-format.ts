// Small text helpers for titles and relative dates.
import { calendarDaysAgo } from "./time-format";

/** "microsoft_graph" → "Microsoft Graph". */
export function titleize(text: string): string {
  return text
    .split("_")
    .filter((word) => word !== "")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

/** A lower-case slug of two or more dash-joined words becomes capitalised words; otherwise the first letter is upper-cased. */
export function slugToTitleCase(text: string): string {
  if (/^[a-z0-9]+(?:-[a-z0-9]+)+$/.test(text)) {
    return text
      .split("-")
      .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
      .join(" ");
  }
  const first = text.charAt(0);
  return first !== first.toUpperCase() ? first.toUpperCase() + text.slice(1) : text;
}

function unitText(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"}`;
}

/** "Today", "Yesterday", else the strict distance with a suffix ("3 days ago"); empty for no date. */
export function timeAgoInWords(value: string | undefined | null, now: Date = new Date()): string {
  if (!value) return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  const days = calendarDaysAgo(date, now);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  const future = days < 0;
  const span = Math.abs(days);
  let text: string;
  if (span < 30) text = unitText(span, "day");
  else if (span < 365) text = unitText(Math.round(span / 30), "month");
  else text = unitText(Math.round(span / 365), "year");
  return future ? `in ${text}` : `${text} ago`;
}
