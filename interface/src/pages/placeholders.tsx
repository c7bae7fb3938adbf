// The main window's signed-in and onboarding pages belong to later work; these stand in for
// them so that the routes lead somewhere.
import { Navigate, Outlet } from "react-router";
import { useContentProtection } from "../menus/useContentProtection";
import { useMenuRuntime } from "../menus/useMenuRuntime";
import { useMenus } from "../menus/useMenus";

export function App() {
  useMenus(useMenuRuntime(), false);
  useContentProtection();
  return (
    <div data-page="app">
      <Outlet />
    </div>
  );
}

export function Idle() {
  return (
    <main data-page="idle">
      <h1>Murmurscope</h1>
    </main>
  );
}

export function MeetingStarted() {
  return <main data-page="meeting-started" />;
}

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
