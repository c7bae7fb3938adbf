// Links in notes: only web and mail addresses, always opened in the browser.
import { openUrl } from "../../shell";

const ALLOWED = new Set(["http:", "https:", "mailto:"]);

export function isAllowedLink(href: string | null | undefined): boolean {
  if (!href) return false;
  try {
    return ALLOWED.has(new URL(href).protocol);
  } catch {
    return false;
  }
}

/** Handles a click inside the editor; true when it was on a link (which never navigates the window). */
export function handleLinkClick(event: MouseEvent): boolean {
  const anchor = (event.target as Element | null)?.closest?.("a");
  if (!anchor) return false;
  event.preventDefault();
  const href = anchor.getAttribute("href");
  if (isAllowedLink(href)) openUrl(href!).catch((error: unknown) => console.error(error));
  return true;
}
