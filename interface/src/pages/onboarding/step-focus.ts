// Keyboard focus across the onboarding steps: the footer button that advanced is disabled on
// the next step (or gone), which would leave the focus nowhere. Each new step gives the focus to
// its first enabled control; a step whose controls are still disabled (a check still running)
// holds the focus on its page until one becomes enabled, unless the user has moved it meanwhile.

const CONTROLS = "button, input, select, textarea, a[href], [tabindex]:not([tabindex='-1'])";
/** How long a step waits for a first control to become enabled. */
export const FOCUS_WAIT_MS = 5000;

function firstEnabled(root: HTMLElement): HTMLElement | null {
  for (const element of root.querySelectorAll<HTMLElement>(CONTROLS)) {
    if ((element as HTMLButtonElement).disabled || element.getAttribute("aria-disabled") === "true") continue;
    if (element.closest("[hidden], [inert]")) continue;
    return element;
  }
  return null;
}

/** Moves the focus to the first enabled control of `root` (body before footer); returns a stop. */
export function focusFirstControl(root: HTMLElement, holder: HTMLElement): () => void {
  const found = firstEnabled(root);
  if (found) {
    found.focus();
    return () => {};
  }
  holder.focus();
  const observer = new MutationObserver(() => {
    if (document.activeElement !== holder && document.activeElement !== document.body) return stop();
    const control = firstEnabled(root);
    if (!control) return;
    control.focus();
    stop();
  });
  const timer = setTimeout(() => stop(), FOCUS_WAIT_MS);
  function stop() {
    observer.disconnect();
    clearTimeout(timer);
  }
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled", "aria-disabled"] });
  return stop;
}
