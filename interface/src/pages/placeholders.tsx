// The main window's signed-in pages belong to later work; these stand in for them so that
// the routes lead somewhere.
import { Outlet } from "react-router";
import { useContentProtection } from "../menus/useContentProtection";
import { useMenuRuntime } from "../menus/useMenuRuntime";
import { useMenus } from "../menus/useMenus";
import { useResetOnboarding } from "./onboarding/Onboarding";

export function App() {
  useMenus(useMenuRuntime(), false);
  useContentProtection();
  useResetOnboarding();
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

