// Onboarding: five routed steps in the main window, with a footer that advances them.
import { useCallback, useEffect, useRef, useState } from "react";
import { Navigate, Outlet, useNavigate, useParams } from "react-router";
import { useUpdateCurrentUser } from "../../api/user";
import { useMessageListener } from "../../hooks/useMessageListener";
import { logEvent } from "../../lib/analytics";
import { logger } from "../../lib/logger";
import { useLogPageView } from "../../lib/page-helpers";
import { getCurrentWindow, messageTypeOf } from "../../shell";
import { completeOnboarding } from "./launch";
import { LanguagePage } from "./LanguagePage";
import type { OnboardingContext } from "./onboarding-context";
import { PermissionsPage } from "./PermissionsPage";
import { ReadyPage } from "./ReadyPage";
import { ReferralSourcePage } from "./ReferralSourcePage";
import { firstEnabledControl, focusChosenByUser } from "./step-focus";
import { nextStep, STEP_ORDER, Steps, toStep, type StepValue } from "./steps";
import { Welcome } from "./Welcome";
import "../../styles/onboarding.css";
import { Button } from "../../components/ui";

/** "resetOnboarding" from the development menu sends the main window to the first step. */
export function useResetOnboarding(): void {
  const navigate = useNavigate();
  useMessageListener("message", (payload) => {
    if (messageTypeOf(payload) === "resetOnboarding") void navigate("/onboarding/welcome", { replace: true });
  });
}

function useOnboardingWindow(): void {
  useEffect(() => {
    const window = getCurrentWindow();
    const fail = (error: unknown) => logger.error(`Failed to set up the onboarding window: ${String(error)}`);
    void (async () => {
      await window.setDecorations(false);
      await window.setResizable(false);
      await window.setSize({ width: 600, height: 500 });
      await window.center();
      await window.show();
    })().catch(fail);
    return () => {
      window.setDecorations(true).catch(fail);
    };
  }, []);
}

export function StepIndicator({ steps, currentIndex }: { steps: readonly string[]; currentIndex: number }) {
  return (
    <div
      className="step-indicator"
      role="progressbar"
      aria-label="Setup progress"
      aria-valuemin={1}
      aria-valuemax={steps.length}
      aria-valuenow={currentIndex + 1}
      aria-valuetext={`Step ${currentIndex + 1} of ${steps.length}`}
    >
      {steps.map((step, index) => (
        <span key={step} className={index === currentIndex ? "step-bar current" : "step-bar"} />
      ))}
    </div>
  );
}

export function Onboarding() {
  const navigate = useNavigate();
  const { step: name } = useParams();
  const step = toStep(name);
  const [nextEnabled, setNextEnabled] = useState(false);
  const [launched, setLaunched] = useState(false);
  const { mutateAsync: updateUser } = useUpdateCurrentUser();
  useOnboardingWindow();
  useResetOnboarding();
  useLogPageView("onboarding");

  const enableNextStep = useCallback(() => setNextEnabled(true), []);
  const root = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  // The step whose first control is still to be focused; its controls may be enabled later.
  const focusPending = useRef<string | null>(null);
  useEffect(() => {
    focusPending.current = step;
  }, [step]);
  useEffect(() => {
    if (focusPending.current !== step || !root.current || !body.current) return;
    const control = firstEnabledControl(root.current);
    if (control) {
      focusPending.current = null;
      control.focus();
    } else if (!focusChosenByUser(body.current)) {
      body.current.focus();
    } else {
      focusPending.current = null;
    }
  });
  const onLaunch = useCallback(() => {
    setLaunched(true);
    void completeOnboarding(updateUser, () => void navigate("/"));
  }, [updateUser, navigate]);
  const advance = () => {
    const next = nextStep(step);
    if (!next) return;
    if (step === Steps.WELCOME) logEvent("onboarding_started");
    logEvent("onboarding_step_completed", { step_name: step });
    if (next !== Steps.READY) setNextEnabled(false);
    void navigate(`/onboarding/${next}`);
  };
  const enabled = step === Steps.WELCOME || nextEnabled;
  if (launched) return <div data-page="onboarding" data-step="launched" />;

  return (
    <div ref={root} data-page="onboarding" data-step={step} className="onboarding theme-dark">
      <div ref={body} className="onboarding-body" tabIndex={-1}>
        <Outlet context={{ enableNextStep, setNextEnabled, onLaunch } satisfies OnboardingContext} />
      </div>
      <footer className="onboarding-footer">
        <StepIndicator steps={STEP_ORDER} currentIndex={STEP_ORDER.indexOf(step)} />
        {step !== Steps.READY && (
          <Button disabled={!enabled} onClick={advance}>
            {step === Steps.WELCOME ? "Start setup \u203A" : "Continue"}
          </Button>
        )}
      </footer>
    </div>
  );
}

export function OnboardingIndex() {
  return <Navigate to="/onboarding/welcome" replace />;
}

const PAGES: Record<StepValue, () => JSX.Element | null> = {
  welcome: Welcome,
  permissions: PermissionsPage,
  language: LanguagePage,
  referral: ReferralSourcePage,
  ready: ReadyPage,
};

export function OnboardingStep() {
  const { step } = useParams();
  const Page = PAGES[toStep(step)];
  return <Page />;
}
