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
