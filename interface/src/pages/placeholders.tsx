// The onboarding pages belong to later work; these stand in for them so that the routes
// lead somewhere.
import { Navigate, Outlet } from "react-router";

export function Onboarding() {
  return (
    <div data-page="onboarding">
      <Outlet />
    </div>
  );
}

export function OnboardingIndex() {
  return <Navigate to="welcome" replace />;
}

export function OnboardingStep({ step }: { step: string }) {
  return <main data-page={`onboarding-${step}`} />;
}
