// What the native half puts in the card's address: "?kind=installed&version=2.4.0", and for an
// installation that did not happen "?kind=failed&version=2.4.0&reason=…".
import type { UpdateNotificationKind as ShownKind } from "../shell";

export type UpdateNotificationKind = ShownKind | "failed";

export const WIDGET_WIDTH = 400;
export const SHOW_DELAY_MS = 50;
export const EXIT_MS = 300;

export function parseUpdateQuery(search: string): { kind: UpdateNotificationKind; version: string; reason: string } {
  // Form decoding: "+" is a space, "%2B" a plus.
  const query = new URLSearchParams(search);
  const named = query.get("kind");
  const kind = named === "installed" || named === "failed" ? named : "available";
  return { kind, version: query.get("version") ?? "", reason: query.get("reason") ?? "" };
}

export function cardTexts(kind: UpdateNotificationKind, version: string, reason = "") {
  if (kind === "installed") return { title: "Murmurscope updated", subtitle: `Just updated to ${version}`, button: "See what's new" };
  if (kind === "failed") {
    const why = reason === "" ? "" : `: ${reason.replace(/\.$/, "")}`;
    return { title: "Update not installed", subtitle: `${version} was not installed${why}. This version keeps running.`, button: "OK" };
  }
  return { title: "New version available", subtitle: `${version} is ready to install`, button: "Install & Restart" };
}
