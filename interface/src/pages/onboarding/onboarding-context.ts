// What the onboarding frame hands its step pages, apart from the frame that routes to them.
import { useOutletContext } from "react-router";

export interface OnboardingContext {
  enableNextStep: () => void;
  setNextEnabled: (enabled: boolean) => void;
  onLaunch: () => void;
}

export function useOnboarding(): OnboardingContext {
  return useOutletContext<OnboardingContext>();
}
