// Local clock texts of the cards, the widget and the calendar picker.
export function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

/** "HH:MM", 24-hour. */
export function clock24(date: Date): string {
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** "h:mm", 12-hour, the hour without a leading zero. */
export function clock12(date: Date): string {
  return `${date.getHours() % 12 || 12}:${twoDigits(date.getMinutes())}`;
}

function startOfDay(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

/** Local calendar days from `date` to `now`: 0 on the same day, negative for a later date. */
export function calendarDaysAgo(date: Date, now: Date): number {
  // Rounded, because a day across a daylight-saving change has 23 or 25 hours.
  return Math.round((startOfDay(now) - startOfDay(date)) / 86_400_000);
}
