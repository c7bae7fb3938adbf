import { useEffect, useState, useSyncExternalStore } from "react";
import { useShellEvent } from "../hooks/useShellEvent";
import { onMicrophoneAudioLevel, onSystemAudioLevel } from "../shell";
import { useRecording } from "../recording/useRecording";
import { barHeight, LevelMeter } from "./level-meter";

function Bars({ levels, className }: { levels: number[]; className?: string }) {
  return (
    <span className="equalizer-bars">
      {levels.map((level, i) => (
        <span key={i} className={className ?? "equalizer-bar"} data-level={level} style={{ height: `${barHeight(level)}px` }} />
      ))}
    </span>
  );
}

export function Equalizer({ className, barClassName }: { className?: string; barClassName?: string }) {
  const [meter] = useState(() => new LevelMeter());
  useEffect(() => () => meter.dispose(), [meter]);
  const state = useSyncExternalStore(meter.subscribe, meter.getSnapshot);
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
      <Bars levels={meter.bars()} className={barClassName} />
      {open && (
        <div role="tooltip" className="equalizer-tooltip">
          <div className="equalizer-row">
            <span>You</span>
            <Bars levels={state.microphone} />
            <span className="equalizer-device">{deviceName || "No microphone detected"}</span>
            {state.noSpeechWarning && (
              <span className="equalizer-warning">Are you speaking? Please check your microphone settings.</span>
            )}
          </div>
          <hr />
          <div className="equalizer-row">
            <span>Others</span>
            <Bars levels={state.system} />
          </div>
        </div>
      )}
    </div>
  );
}
