import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { useShellEvent } from "../hooks/useShellEvent";
import { onMicrophoneAudioLevel, onSystemAudioLevel } from "../shell";
import { useRecording } from "../recording/useRecording";
import { BarDrawer } from "./bar-drawer";
import { BAR_COUNT, LevelMeter } from "./level-meter";

type Pick = (meter: LevelMeter) => readonly number[];
const combined: Pick = (meter) => meter.bars();
const microphone: Pick = (meter) => meter.levels().microphone;
const system: Pick = (meter) => meter.levels().system;

// React renders the bars once; each level then reaches them straight from the meter.
function Bars({ meter, pick, className }: { meter: LevelMeter; pick: Pick; className?: string }) {
  const root = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const bars = Array.from(root.current?.children ?? [], (bar) => new BarDrawer(bar as HTMLElement));
    const draw = () => pick(meter).forEach((level, i) => bars[i]?.show(level));
    draw();
    const stop = meter.subscribeLevels(draw);
    return () => {
      stop();
      bars.forEach((bar) => bar.dispose());
    };
  }, [meter, pick]);
  return (
    <span ref={root} className="equalizer-bars">
      {Array.from({ length: BAR_COUNT }, (_, i) => (
        <span key={i} className={className ?? "equalizer-bar"} />
      ))}
    </span>
  );
}

export function Equalizer({ className, barClassName }: { className?: string; barClassName?: string }) {
  const [meter] = useState(() => new LevelMeter());
  useEffect(() => () => meter.dispose(), [meter]);
  const flags = useSyncExternalStore(meter.subscribe, meter.getSnapshot);
  const { recorder } = useRecording();
  useShellEvent(onMicrophoneAudioLevel, (level) => meter.pushMicrophone(level));
  useShellEvent(onSystemAudioLevel, (level) => meter.pushSystem(level));
  const [open, setOpen] = useState(false);
  const deviceName = recorder?.deviceInfo?.device_name;
  return (
    <div
      className={`equalizer ${className ?? ""}`}
      data-testid="equalizer"
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
    >
      <Bars meter={meter} pick={combined} className={barClassName} />
      {open && (
        <div role="tooltip" className="equalizer-tooltip">
          <div className="equalizer-row">
            <span>You</span>
            <Bars meter={meter} pick={microphone} />
            <span className="equalizer-device">{deviceName || "No microphone detected"}</span>
            {flags.noSpeechWarning && (
              <span className="equalizer-warning">Are you speaking? Please check your microphone settings.</span>
            )}
          </div>
          <hr />
          <div className="equalizer-row">
            <span>Others</span>
            <Bars meter={meter} pick={system} />
          </div>
        </div>
      )}
    </div>
  );
}
