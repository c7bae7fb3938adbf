import { lazy, Suspense, useEffect } from "react";
import { createBrowserRouter, Navigate, Outlet, RouterProvider, useRouteError } from "react-router";
import { DeepLinkHandler } from "../auth/DeepLinkHandler";
import { logger } from "../lib/logger";
import { reportError } from "../lib/reporting";
import { ApiUnresponsiveScreen } from "../pages/ApiUnresponsiveScreen";
import { Auth } from "../pages/Auth";
import { ErrorBoundaryFallback } from "../pages/ErrorBoundaryFallback";
import { NoInternetScreen } from "../pages/NoInternetScreen";
import { Idle } from "../pages/Idle";
import { Onboarding, OnboardingIndex, OnboardingStep } from "../pages/onboarding/Onboarding";
import { ProtectedRoute } from "./ProtectedRoute";

const App = lazy(() => import("../pages/App").then((module) => ({ default: module.App })));
// The recording widget carries the rich-text editor, the biggest part of the page's script; an
// idle window never shows it.
const MeetingStarted = lazy(() => import("../pages/MeetingStarted").then((module) => ({ default: module.MeetingStarted })));

function RootLayout() {
  return (
    <>
      <DeepLinkHandler />
      <Outlet />
    </>
  );
}

function RouteError() {
  const error = useRouteError();
  useEffect(() => {
    logger.error(error instanceof Error ? error.message : String(error));
    reportError(error);
  }, [error]);
  return <ErrorBoundaryFallback />;
}

export function createAppRouter() {
  return createBrowserRouter([
    {
      element: <RootLayout />,
      errorElement: <RouteError />,
      children: [
        {
          path: "/",
          element: (
            <ProtectedRoute>
              <Suspense fallback={<p>Loading…</p>}>
                <App />
              </Suspense>
            </ProtectedRoute>
          ),
          children: [
            { index: true, element: <Idle /> },
            {
              path: "recording/:captureId/",
              element: (
                <Suspense fallback={null}>
                  <MeetingStarted />
                </Suspense>
              ),
            },
          ],
        },
        // The windows open "index.html" itself; its route is the root.
        { path: "/index.html", element: <Navigate to="/" replace /> },
        { path: "/auth", element: <Auth /> },
        { path: "/api-unresponsive", element: <ApiUnresponsiveScreen /> },
        {
          path: "/onboarding",
          element: <Onboarding />,
          children: [
            { index: true, element: <OnboardingIndex /> },
            { path: ":step", element: <OnboardingStep /> },
          ],
        },
      ],
    },
  ]);
}

export function AppRouter() {
  const router = useRouterOnce();
  return (
    <>
      <RouterProvider router={router} />
      <NoInternetScreen />
    </>
  );
}

let router: ReturnType<typeof createAppRouter> | undefined;
function useRouterOnce() {
  router ??= createAppRouter();
  return router;
}
