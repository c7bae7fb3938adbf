// Small text helpers: titles, plurals, lists, file names and relative dates.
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

const pluralRules = new Intl.PluralRules("en-US");

/** The singular for the English "one" category, else the plural (by default singular + "s"). */
export function pluralize(count: number, singular: string, plural: string = `${singular}s`): string {
  return pluralRules.select(count) === "one" ? singular : plural;
}

/** "a, b, c, and 2 others": the first `limit` items, then how many more there are. */
export function truncateList(items: readonly string[], { limit = 10, suffixWord = "other" }: { limit?: number; suffixWord?: string } = {}): string {
  const shown = items.slice(0, Math.max(0, limit)).join(", ");
  const rest = items.length - Math.min(items.length, Math.max(0, limit));
  if (rest <= 0) return shown;
  const more = `${rest} ${pluralize(rest, suffixWord)}`;
  return shown === "" ? more : `${shown}, and ${more}`;
}

/** The text after the last "." when that dot is not the first character; else "". */
export function getFileExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
}
