// Keyboard focus across the onboarding steps: the footer button that advanced is disabled on
// the next step (or gone), which would leave the focus nowhere. Each new step gives the focus to
// its first enabled control; a step whose controls are all still disabled (a check still
// running) holds the focus on its page until one is enabled, unless the user has moved it.

const CONTROLS = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";

/** The first enabled control of `root`, in document order (the step before the footer). */
export function firstEnabledControl(root: HTMLElement): HTMLElement | null {
  for (const element of root.querySelectorAll<HTMLElement>(CONTROLS)) {
    if ((element as HTMLButtonElement).disabled || element.getAttribute("aria-disabled") === "true") continue;
    if (element.closest("[hidden], [inert]")) continue;
    return element;
  }
  return null;
}

/** Whether the focus is where the user put it: not on the holder, the page or a disabled control. */
export function focusChosenByUser(holder: HTMLElement): boolean {
  const active = document.activeElement as HTMLElement | null;
  if (!active || active === holder || active === document.body) return false;
  return (active as HTMLButtonElement).disabled !== true;
}
