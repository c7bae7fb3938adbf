// The tray coachmark window's page: a bubble whose arrow points at the tray icon; a click hides it.
import { useEffect, useState } from "react";
import { getCurrentPlatform } from "../lib/window";
import { getCurrentWindow, onFocusChanged } from "../shell";
import { arrowDirection, type ArrowDirection } from "./tray-coachmark";

async function currentDirection(): Promise<ArrowDirection> {
  const window = getCurrentWindow();
  const [position, monitor] = await Promise.all([window.outerPosition(), window.currentMonitor()]);
  if (!monitor) return "up";
  return arrowDirection(getCurrentPlatform(), position.y - monitor.position.y, monitor.size.height);
}

export function TrayCoachmark() {
  const [direction, setDirection] = useState<ArrowDirection>("up");
  useEffect(() => {
    const update = () => currentDirection().then(setDirection, (error: unknown) => console.error(error));
    void update();
    let stop: (() => void) | undefined;
    let alive = true;
    // The native half may have moved the window before it gives it the focus.
    onFocusChanged((focused) => focused && void update())
      .then((unlisten) => (alive ? (stop = unlisten) : unlisten()))
      .catch((error: unknown) => console.error(error));
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  const hide = () => void getCurrentWindow().hide().catch((error: unknown) => console.error(error));
  return (
    <main data-page="tray-coachmark" data-arrow={direction} className={`coachmark arrow-${direction}`} onClick={hide}>
      <div className="coachmark-shape">
        <span className="coachmark-arrow" aria-hidden="true" />
        <div className="coachmark-bubble">
          <strong>Open Murmurscope anytime</strong>
        </div>
      </div>
    </main>
  );
}
