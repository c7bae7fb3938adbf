// The update card: slides in once the native half has placed and shown the window, and out
// before the window goes.
import { useEffect, useRef, useState } from "react";
import { PRODUCT_UPDATES_URL } from "../config";
import { reportError } from "../lib/reporting";
import { invokeDismissUpdateNotification, invokeInstallPendingUpdate, invokeRevealUpdateWindow, openUrl } from "../shell";
import { cardTexts, EXIT_MS, SHOW_DELAY_MS, WIDGET_WIDTH, type UpdateNotificationKind } from "./update-query";
import { MurmurscopeMark, XmarkIcon } from "../components/icons";
import { Button } from "../components/ui";

type Phase = "hidden" | "revealed" | "leaving";

export function UpdateNotification({ kind, version, reason = "" }: { kind: UpdateNotificationKind; version: string; reason?: string }) {
  const [phase, setPhase] = useState<Phase>("hidden");
  const revealed = useRef(false);
  const leaving = useRef(false);
  const texts = cardTexts(kind, version, reason);

  useEffect(() => {
    const timer = setTimeout(() => {
      if (leaving.current) return;
      revealed.current = true;
      setPhase("revealed");
      invokeRevealUpdateWindow().catch(reportError);
    }, SHOW_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const dismiss = () => {
    if (leaving.current) return;
    leaving.current = true;
    setPhase("leaving");
    // The window goes only after the card has left.
    setTimeout(() => {
      if (revealed.current) invokeDismissUpdateNotification().catch(reportError);
    }, EXIT_MS);
  };

  const act = () => {
    if (kind === "available") invokeInstallPendingUpdate().catch(reportError);
    else if (kind === "installed") openUrl(PRODUCT_UPDATES_URL).catch(reportError);
    dismiss();
  };

  const style =
    phase === "revealed"
      ? { transform: "translateX(0)", transition: "transform 1s cubic-bezier(0.36, -0.4, 0.3, 1.2)" }
      : phase === "leaving"
        ? { transform: `translateX(${WIDGET_WIDTH}px)`, transition: `transform ${EXIT_MS}ms cubic-bezier(0.55, 0, 1, 0.45)` }
        : { transform: `translateX(${WIDGET_WIDTH}px)` };

  return (
    <main data-page="update-manager" data-phase={phase} data-kind={kind} className="force-dark-theme">
      <div className="update-card" style={style}>
        <button type="button" className="card-close" aria-label="Close" onClick={dismiss}>
          <XmarkIcon size={10} />
        </button>
        <div className="card-logo">
          <span className="card-logo-square">
            <MurmurscopeMark size={18} />
          </span>
        </div>
        <div className="card-texts">
          <strong className="card-title">{texts.title}</strong>
          <span className="card-subtitle" title={kind === "failed" ? texts.subtitle : undefined}>
            {texts.subtitle}
          </span>
        </div>
        <Button variant="secondary" size="sm" className="card-action" onClick={act}>
          {texts.button}
        </Button>
      </div>
    </main>
  );
}
