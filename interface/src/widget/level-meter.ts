// The level meter's state: the last four levels of each source, and whether the user was
// heard at all (a warning follows 10 s of silence on the microphone).
export const SPEECH_THRESHOLD = 0.1;
export const NO_SPEECH_MS = 10_000;
export const BAR_COUNT = 4;

/** The shown level of a raw level: 2·x^0.4 clamped to [0, 1], two decimals; junk is 0. */
export function displayLevel(raw: unknown): number {
  const x = typeof raw === "number" && Number.isFinite(raw) ? raw : 0;
  const level = Math.min(1, Math.max(0, 2 * Math.pow(Math.max(0, x), 0.4)));
  return Math.round(level * 100) / 100;
}

export function barHeight(level: number): number {
  return Math.max(1.5, level * 14);
}

export interface LevelMeterState {
  microphone: number[];
  system: number[];
  speechDetected: boolean;
  noSpeechWarning: boolean;
}

export class LevelMeter {
  private state: LevelMeterState = {
    microphone: [0, 0, 0, 0],
    system: [0, 0, 0, 0],
    speechDetected: false,
    noSpeechWarning: false,
  };
  private timer: ReturnType<typeof setTimeout> | undefined;
  private listeners = new Set<() => void>();

  constructor() {
    this.armNoSpeechTimer();
  }

  getSnapshot = (): LevelMeterState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  pushMicrophone(raw: unknown): void {
    const level = displayLevel(raw);
    const microphone = [...this.state.microphone.slice(1), level];
    if (level > SPEECH_THRESHOLD && !this.state.speechDetected) {
      clearTimeout(this.timer);
      this.set({ microphone, speechDetected: true, noSpeechWarning: false });
      // Speech detected changed: the timer starts again, and can no longer warn.
      this.armNoSpeechTimer();
      return;
    }
    this.set({ microphone });
  }

  pushSystem(raw: unknown): void {
    this.set({ system: [...this.state.system.slice(1), displayLevel(raw)] });
  }

  /** Bar i is as high as the louder of the two sources' level i. */
  bars(): number[] {
    return this.state.microphone.map((level, i) => Math.max(level, this.state.system[i]));
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.listeners.clear();
  }

  private armNoSpeechTimer(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (!this.state.speechDetected) this.set({ noSpeechWarning: true });
    }, NO_SPEECH_MS);
  }

  private set(partial: Partial<LevelMeterState>): void {
    this.state = { ...this.state, ...partial };
    for (const listener of [...this.listeners]) listener();
  }
}
