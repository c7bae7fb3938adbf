// Local clock texts of the cards, the widget and the calendar picker.
export function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** "h:mm", 12-hour, the hour without a leading zero. */
export function clock12(date: Date): string {
  return `${date.getHours() % 12 || 12}:${twoDigits(date.getMinutes())}`;
}

/** "hh:mm AM", 12-hour as the cards show it, the hour with its leading zero. */
export function clock12Padded(date: Date): string {
  const hours = date.getHours();
  return `${twoDigits(hours % 12 || 12)}:${twoDigits(date.getMinutes())} ${hours < 12 ? "AM" : "PM"}`;
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Local calendar days from `date` to `now`: 0 on the same day, negative for a later date. */
export function calendarDaysAgo(date: Date, now: Date): number {
  // Rounded, because a day across a daylight-saving change has 23 or 25 hours.
  return Math.round((startOfDay(now) - startOfDay(date)) / 86_400_000);
}

const SHORT_MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const WEEKDAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

export function shortMonth(date: Date): string {
  return SHORT_MONTHS[date.getMonth()];
}

type DateInput = Date | string | number;

function toDate(value: DateInput): Date {
  return value instanceof Date ? value : new Date(value);
}

/** Local time, numeric hour and two-digit minute ("9:05 AM" in an English locale). */
export function toHumanReadableTime(date: DateInput): string {
  return toDate(date).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

/** "Today", "Yesterday", else "Monday 3/4/24". */
export function captureDateToHumanReadable(value: DateInput | null | undefined, now: Date = new Date()): string {
  if (value === null || value === undefined || value === "") throw new Error("Valid date string is required");
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) throw new Error("Valid date string is required");
  const days = calendarDaysAgo(date, now);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  return `${WEEKDAYS[date.getDay()]} ${date.getMonth() + 1}/${date.getDate()}/${twoDigits(date.getFullYear() % 100)}`;
}

/** "Today", "Yesterday", "{n}d ago", "{n}w ago", else "Mar 4"; empty for no valid date. */
export function formatCompactRelativeTime(value: DateInput | null | undefined, now: Date = new Date()): string {
  if (value === null || value === undefined || value === "") return "";
  const date = toDate(value);
  if (Number.isNaN(date.getTime())) return "";
  const days = calendarDaysAgo(date, now);
  // A date later today or in the future reads as today rather than a negative distance.
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return `${days}d ago`;
  const weeks = Math.floor(days / 7);
  if (weeks < 5) return `${weeks}w ago`;
  return `${shortMonth(date)} ${date.getDate()}`;
}
