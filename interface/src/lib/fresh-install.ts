// A fresh install: this run of the application completed onboarding. Kept in the main
// window's session storage, so it lasts until the application restarts.
const KEY = "freshInstall";

export function isFreshInstallSession(): boolean {
  return window.sessionStorage.getItem(KEY) === "true";
}

export function setFreshInstallSession(): void {
  window.sessionStorage.setItem(KEY, "true");
}
