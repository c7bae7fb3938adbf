import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { barHeight, displayLevel, LevelMeter } from "../../src/widget/level-meter";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the level meter", () => {
  it.each<[unknown, number, number]>([
    [0.004, 0.22, 3.08],
    [0.0006, 0.1, 1.5],
    [0.0001, 0.05, 1.5],
    [0, 0, 1.5],
    [1, 1, 14],
    [NaN, 0, 1.5],
    [-0.5, 0, 1.5],
    ["0.5", 0, 1.5],
  ])("shows the level %o as %f with a %f px bar", (raw, shown, height) => {
    expect(displayLevel(raw)).toBe(shown);
    expect(barHeight(displayLevel(raw))).toBeCloseTo(height, 5);
  });

  it("warns after 10 s without speech while others are heard, and clears it for good at the first speech", () => {
    const meter = new LevelMeter();
    for (let i = 0; i < 10; i++) {
      meter.pushSystem(0.0001);
      meter.pushMicrophone(0.0006);
      vi.advanceTimersByTime(1000);
    }
    expect(meter.getSnapshot()).toMatchObject({ speechDetected: false, noSpeechWarning: true });
    meter.pushMicrophone(0.01);
    expect(meter.getSnapshot()).toEqual({ speechDetected: true, noSpeechWarning: false });
    expect(meter.levels().microphone).toEqual([0.1, 0.1, 0.1, 0.32]);
    meter.pushMicrophone(0);
    vi.advanceTimersByTime(30_000);
    expect(meter.getSnapshot().noSpeechWarning).toBe(false);
    expect(meter.bars()).toEqual([0.1, 0.1, 0.32, 0.05]);
  });

  it("keeps four values per source; levels reach their listeners, React's snapshot only the flags", () => {
    const meter = new LevelMeter();
    const flags = meter.getSnapshot();
    let drawn = 0;
    meter.subscribeLevels(() => drawn++);
    for (let i = 0; i < 100; i++) meter.pushSystem(1);
    expect(meter.levels().system).toEqual([1, 1, 1, 1]);
    // Four levels changed what the bars show; the other 96 left them as they were.
    expect(drawn).toBe(4);
    meter.pushMicrophone(0.0001);
    expect(drawn).toBe(5);
    expect(meter.getSnapshot()).toBe(flags);
    meter.dispose();
  });
});
