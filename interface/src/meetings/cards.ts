// The meeting cards' list rules: acceptance, order, window size and the texts of a card.
import { clock12 } from "../lib/time-format";
import { formatSlackWindowName } from "./platforms";

export const BASE_UNIT = 4;
export const WIDGET_WIDTH = 100 * BASE_UNIT;
export const WIDGET_CARD_HEIGHT = 16 * BASE_UNIT;
export const WIDGET_MIN_HEIGHT = 100 * BASE_UNIT;
export const WIDGET_GAP = 3 * BASE_UNIT;
export const WIDGET_PADDING = 2 * BASE_UNIT;
export const WIDGET_CLOSE_BUTTON_SPACE = 4 * BASE_UNIT;
export const MAX_NOTIFICATION_DURATION = 15_000;
export const MAX_CONCURRENT_NOTIFICATIONS = 5;
export const TIMED_TICK_MS = 10_000;

/** What a scheduled card adds: its calendar event's title, times and recap. */
export interface ScheduledFields {
  title?: string;
  startTime?: number;
  endTime?: number;
  recap?: string[];
  recapSourceName?: string;
  recapSourceDate?: string;
}

export interface MeetingInfo extends ScheduledFields {
  id: string;
  appName: string | null;
  type: string | null;
  meetingURL: string | null;
  windowName: string | null;
}

/** The payload of a "setMeetingDetectedData" message. */
export interface MeetingDetectedData
  extends ScheduledFields,
    Partial<Pick<MeetingInfo, "appName" | "meetingURL" | "windowName">> {
  type: "setMeetingDetectedData";
  platform?: string | null;
  id: string;
}

export function cardFromData(data: MeetingDetectedData, now: Date = new Date()): MeetingInfo {
  const type = data.platform ?? null;
  const windowName = typeof data.windowName === "string" ? data.windowName : null;
  const card: MeetingInfo = {
    id: String(data.id),
    appName: data.appName ?? null,
    type,
    meetingURL: data.meetingURL ?? null,
    windowName: windowName !== null && type === "slack" ? formatSlackWindowName(windowName, now) : windowName,
  };
  for (const key of ["title", "recapSourceName", "recapSourceDate"] as const) {
    if (typeof data[key] === "string") card[key] = data[key];
  }
  if (typeof data.startTime === "number") card.startTime = data.startTime;
  if (typeof data.endTime === "number") card.endTime = data.endTime;
  if (Array.isArray(data.recap)) card.recap = data.recap.filter((line): line is string => typeof line === "string");
  return card;
}

/** Why a card is not taken: a repeated id or a full stack; null when it is taken. */
export function refusalOf(id: string, shown: ReadonlySet<string>): string | null {
  if (shown.has(id)) return `Duplicate meeting notification blocked: ${id}`;
  if (shown.size >= MAX_CONCURRENT_NOTIFICATIONS) return `Max concurrent notifications reached, ignoring new meeting: ${id}`;
  return null;
}

/** Timed cards by start, then the others in arrival order. */
export function orderCards(cards: readonly MeetingInfo[]): MeetingInfo[] {
  const timed = cards.filter((card) => card.startTime !== undefined);
  const untimed = cards.filter((card) => card.startTime === undefined);
  return [...timed.sort((a, b) => a.startTime! - b.startTime!), ...untimed];
}

export function windowHeight(cards: readonly MeetingInfo[]): number {
  const n = cards.length;
  const height = n * WIDGET_CARD_HEIGHT + (n - 1) * WIDGET_GAP + WIDGET_PADDING + WIDGET_CLOSE_BUTTON_SPACE;
  const recap = cards.some((card) => (card.recap?.length ?? 0) > 0);
  return recap ? Math.max(height, WIDGET_MIN_HEIGHT) : height;
}

/** The window's height for the stack as drawn: its measured height, the formula the least. */
export function cardsWindowHeight(cards: readonly MeetingInfo[], measuredHeight: number): number {
  return Math.max(windowHeight(cards), Math.ceil(measuredHeight));
}

export function isTimed(card: MeetingInfo): boolean {
  return card.startTime !== undefined || card.endTime !== undefined;
}

/** The relative phrase "in 5 minutes", "in about 2 hours", "in 3 days". */
export function relativePhrase(targetMs: number, nowMs: number): string {
  const seconds = Math.abs(targetMs - nowMs) / 1000;
  const minutes = Math.round(seconds / 60);
  let text: string;
  if (seconds < 30) text = "less than a minute";
  else if (minutes <= 1) text = "1 minute";
  else if (minutes < 45) text = `${minutes} minutes`;
  else if (minutes < 90) text = "about 1 hour";
  else if (minutes < 1440) text = `about ${Math.round(minutes / 60)} hours`;
  else if (minutes < 2520) text = "1 day";
  else if (minutes < 43200) text = `${Math.round(minutes / 1440)} days`;
  else if (minutes < 86400) text = "about 1 month";
  else text = `${Math.round(minutes / 43200)} months`;
  return targetMs >= nowMs ? `in ${text}` : `${text} ago`;
}

/** "now", "in 1 min", else the relative phrase with its first "minute" shortened. */
export function timeLeftPhrase(startTime: number, pageNow: number, realNow: number = Date.now()): string {
  const secondsLeft = Math.floor((startTime - pageNow) / 1000);
  if (secondsLeft < 10) return "now";
  if (secondsLeft < 60) return "in 1 min";
  return relativePhrase(startTime, realNow).replace("minute", "min");
}

/** "10:30 - 11:00 AM": hour without leading zero, the marker after the end only. */
export function timeRange(startMs: number, endMs: number | undefined): string {
  const clock = (ms: number) => clock12(new Date(ms));
  if (endMs === undefined) return clock(startMs);
  const marker = new Date(endMs).getHours() < 12 ? "AM" : "PM";
  return `${clock(startMs)} - ${clock(endMs)} ${marker}`;
}
