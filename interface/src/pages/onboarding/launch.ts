// Completing onboarding. Each failure is reported without a toast (the page is already
// empty), and the user still reaches "/".
import type { UpdateUserInput } from "../../api/types";
import { addError } from "../../hooks/useErrors";
import { logEvent } from "../../lib/analytics";
import { markFreshInstall } from "../../lib/fresh-install";
import { createSearchWindow } from "../../search/search-window";
import { Storage } from "../../lib/storage";
import { autostart } from "../../shell";

export async function completeOnboarding(updateUser: (partial: UpdateUserInput) => Promise<unknown>, goHome: () => void): Promise<void> {
  logEvent("onboarding_completed");
  markFreshInstall();
  const [user, search] = await Promise.allSettled([
    updateUser({ needs_onboarding: false, facets: { desktop_onboarding_completed: true } }),
    createSearchWindow(),
    autostart
      .enable()
      .then(() => Storage.set("auto-start-set", true))
      .catch(() => {}),
  ]);
  if (user.status === "rejected") addError("Error completing onboarding", user.reason, 5000, false);
  if (search.status === "rejected") addError("Error opening the search window", search.reason, 5000, false);
  goHome();
}
