// The calling window's label as the pages know it: each page module is opened in the
// window of the same name ("index.html" without a key is "main"), and the update card's page
// in "update-manager". The native side keeps its own record and never trusts this one.
export const UPDATE_MANAGER_LABEL = "update-manager";

export function labelFor(pathname: string, search: string): string {
  if (pathname.endsWith("/update-manager.html") || pathname.endsWith("/update-manager")) {
    return UPDATE_MANAGER_LABEL;
  }
  return new URLSearchParams(search).get("page") || "main";
}

let label: string | undefined;

export function currentWindowLabel(): string {
  label ??= labelFor(window.location.pathname, window.location.search);
  return label;
}

/** Whether the calling window is the main window. */
export function isMainWindow(): boolean {
  return currentWindowLabel() === "main";
}
