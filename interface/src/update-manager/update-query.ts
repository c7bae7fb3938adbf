// What the native half puts in the card's address: "?kind=installed&version=2.4.0".
import type { UpdateNotificationKind } from "../shell";

export type { UpdateNotificationKind };

export const WIDGET_WIDTH = 400;
export const SHOW_DELAY_MS = 50;
export const EXIT_MS = 300;

export function parseUpdateQuery(search: string): { kind: UpdateNotificationKind; version: string } {
  // Form decoding: "+" is a space, "%2B" a plus.
  const query = new URLSearchParams(search);
  return { kind: query.get("kind") === "installed" ? "installed" : "available", version: query.get("version") ?? "" };
}

export function cardTexts(kind: UpdateNotificationKind, version: string) {
  return kind === "installed"
    ? { title: "Murmurscope updated", subtitle: `Just updated to ${version}`, button: "See what's new" }
    : { title: "New version available", subtitle: `${version} is ready to install`, button: "Install & Restart" };
}
