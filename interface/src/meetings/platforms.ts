// Meeting platforms as the cards, the controller and the calendar name them.
import { twoDigits } from "../lib/time-format";

export type MeetingPlatform = "google-meet" | "zoom" | "teams" | "slack" | "discord" | (string & {});

const LABELS: Record<string, string> = {
  "google-meet": "Google Meet",
  zoom: "Zoom",
  teams: "Microsoft Teams",
  slack: "Slack Huddle",
  discord: "Discord",
};

export function meetingIdToLabel(id: string | null | undefined): string | null {
  return id && Object.hasOwn(LABELS, id) ? LABELS[id] : null;
}

const PLATFORMS_BY_NAME: Record<string, MeetingPlatform> = {
  "Google Meet": "google-meet",
  Zoom: "zoom",
  "Microsoft Teams": "teams",
  "Slack Huddle": "slack",
};

export function getMeetingPlatformFromPlatformName(name: string): MeetingPlatform {
  return Object.hasOwn(PLATFORMS_BY_NAME, name) ? PLATFORMS_BY_NAME[name] : "google-meet";
}

/** The icon's name for a platform id or name; null when the platform has none. */
export function iconNameForMeetingPlatform(type: string | null | undefined): string | null {
  switch (type) {
    case "Google Meet":
    case "google-meet":
      return "gmeet";
    case "Zoom":
    case "zoom":
      return "zoom";
    case "Microsoft Teams":
    case "teams":
      return "teams";
    case "Slack":
    case "slack":
      return "slack";
    case "Discord":
    case "discord":
      return "discord";
    default:
      return null;
  }
}

/** Hours and minutes, two digits each, in the twelve-hour form. */
function twelveHourTime(date: Date): string {
  return `${twoDigits(date.getHours() % 12 || 12)}:${twoDigits(date.getMinutes())}`;
}

export function formatSlackWindowName(windowName: string, now: Date = new Date()): string {
  if (windowName.startsWith("(")) return `Slack huddle at ${twelveHourTime(now)}`;
  const open = windowName.indexOf("(");
  const name = (open === -1 ? windowName : windowName.slice(0, open)).trim();
  return windowName.includes("(DM)") ? `Slack huddle with ${name}` : `Slack huddle in #${name}`;
}

export function anotherCallStillActive(payload: unknown): boolean {
  const others = (payload as { otherActiveMeetings?: unknown } | null)?.otherActiveMeetings;
  return Array.isArray(others) && others.some((entry) => typeof entry === "string" && entry !== "");
}

/**
 * A meeting address reduced to scheme, host and path: the query and fragment often carry a
 * passcode. Text that is no address comes back unchanged.
 */
export function normalizeURL(address: string): string {
  try {
    const url = new URL(address);
    return `${url.protocol}//${url.host}${url.pathname}`;
  } catch {
    return address;
  }
}
