// Draws one level bar without React: a level sets the bar's height at once (one small layout)
// and a 200 ms transform animation carries the bar from the height it showed to the new one,
// so that while the meter moves only a transform changes from frame to frame, never the layout.
// At rest the bar is a plain box of its height, drawn exactly as one.
import { barHeight } from "./level-meter";

export const BAR_ANIMATION_MS = 200;

export class BarDrawer {
  private height: number | undefined;
  private animation: Animation | undefined;
  private startScale = 1;

  constructor(private readonly bar: HTMLElement) {}

  show(level: number): void {
    const target = barHeight(level);
    if (target === this.height) return;
    const shown = this.shownHeight();
    this.height = target;
    this.bar.dataset.level = String(level);
    this.bar.style.height = `${target}px`;
    this.animation?.cancel();
    this.animation = undefined;
    // The first level, and pages without animations (tests), simply show the height.
    if (shown === undefined || shown === target || typeof this.bar.animate !== "function") return;
    this.startScale = shown / target;
    this.animation = this.bar.animate([{ transform: `scaleY(${this.startScale})` }, { transform: "none" }], {
      duration: BAR_ANIMATION_MS,
      easing: "ease",
    });
  }

  dispose(): void {
    this.animation?.cancel();
  }

  // Where a running animation has the bar now: its progress is timing only, no layout is read.
  private shownHeight(): number | undefined {
    if (this.height === undefined || !this.animation || this.animation.playState !== "running") return this.height;
    const progress = this.animation.effect?.getComputedTiming().progress ?? 1;
    return this.height * (this.startScale + (1 - this.startScale) * (progress ?? 1));
  }
}
