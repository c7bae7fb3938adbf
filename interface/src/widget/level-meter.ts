// The level meter's state: the last four levels of each source, and whether the user was
// heard at all (a warning follows 10 s of silence on the microphone). Levels arrive up to 40
// times a second: they go to their own listeners, which draw the bars without React; the
// flags, which change at most twice a recording, are the snapshot React renders from.
export const SPEECH_THRESHOLD = 0.1;
export const NO_SPEECH_MS = 10_000;
export const BAR_COUNT = 4;
export const BAR_MAX = 14;

/** The shown level of a raw level: 2·x^0.4 clamped to [0, 1], two decimals; junk is 0. */
export function displayLevel(raw: unknown): number {
  const x = typeof raw === "number" && Number.isFinite(raw) ? raw : 0;
  const level = Math.min(1, Math.max(0, 2 * Math.pow(Math.max(0, x), 0.4)));
  return Math.round(level * 100) / 100;
}

export function barHeight(level: number): number {
  return Math.max(1.5, level * BAR_MAX);
}

export interface LevelMeterFlags {
  speechDetected: boolean;
  noSpeechWarning: boolean;
}

export interface Levels {
  microphone: readonly number[];
  system: readonly number[];
}

export class LevelMeter {
  private flags: LevelMeterFlags = { speechDetected: false, noSpeechWarning: false };
  private current: Levels = { microphone: [0, 0, 0, 0], system: [0, 0, 0, 0] };
  private timer: ReturnType<typeof setTimeout> | undefined;
  private flagListeners = new Set<() => void>();
  private levelListeners = new Set<() => void>();

  constructor() {
    this.armNoSpeechTimer();
  }

  /** The flags, a new object only when one changes (for `useSyncExternalStore`). */
  getSnapshot = (): LevelMeterFlags => this.flags;

  subscribe = (listener: () => void): (() => void) => {
    this.flagListeners.add(listener);
    return () => this.flagListeners.delete(listener);
  };

  /** Called after every level that changes what a bar shows. */
  subscribeLevels = (listener: () => void): (() => void) => {
    this.levelListeners.add(listener);
    return () => this.levelListeners.delete(listener);
  };

  levels(): Levels {
    return this.current;
  }

  pushMicrophone(raw: unknown): void {
    const level = displayLevel(raw);
    this.push("microphone", level);
    if (level > SPEECH_THRESHOLD && !this.flags.speechDetected) {
      clearTimeout(this.timer);
      this.setFlags({ speechDetected: true, noSpeechWarning: false });
      // Speech detected changed: the timer starts again, and can no longer warn.
      this.armNoSpeechTimer();
    }
  }

  pushSystem(raw: unknown): void {
    this.push("system", displayLevel(raw));
  }

  /** Bar i is as high as the louder of the two sources' level i. */
  bars(): number[] {
    return this.current.microphone.map((level, i) => Math.max(level, this.current.system[i]));
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.flagListeners.clear();
    this.levelListeners.clear();
  }

  private push(source: keyof Levels, level: number): void {
    const before = this.current[source];
    // A run of equal levels (silence) leaves the four values as they are: nothing to draw.
    if (before.every((value) => value === level)) return;
    this.current = { ...this.current, [source]: [...before.slice(1), level] };
    for (const listener of [...this.levelListeners]) listener();
  }

  private armNoSpeechTimer(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (!this.flags.speechDetected) this.setFlags({ noSpeechWarning: true });
    }, NO_SPEECH_MS);
  }

  private setFlags(partial: Partial<LevelMeterFlags>): void {
    this.flags = { ...this.flags, ...partial };
    for (const listener of [...this.flagListeners]) listener();
  }
}
