import { describe, expect, it } from "vitest";
import { BarDrawer } from "../../src/widget/bar-drawer";

// A bar whose animations are records: jsdom draws nothing.
function fakeBar() {
  const started: { keyframes: Keyframe[]; progress: number; cancelled: boolean }[] = [];
  const bar = document.createElement("span");
  bar.animate = ((keyframes: Keyframe[]) => {
    const record = { keyframes, progress: 0, cancelled: false };
    started.push(record);
    return {
      get playState() {
        return record.cancelled || record.progress >= 1 ? "finished" : "running";
      },
      effect: { getComputedTiming: () => ({ progress: record.progress }) },
      cancel: () => (record.cancelled = true),
    } as unknown as Animation;
  }) as typeof bar.animate;
  return { bar, started };
}

describe("a level bar", () => {
  it("takes its height at once and moves there by its transform, from where it was shown", () => {
    const { bar, started } = fakeBar();
    const drawer = new BarDrawer(bar);
    drawer.show(0);
    expect(bar.style.height).toBe("1.5px");
    expect(started).toHaveLength(0);

    drawer.show(1);
    expect(bar.style.height).toBe("14px");
    expect(bar.dataset.level).toBe("1");
    expect(started[0].keyframes).toEqual([{ transform: `scaleY(${1.5 / 14})` }, { transform: "none" }]);

    // Half way up (7.75 px shown), the level falls to 0.5 (7 px): the bar starts from 7.75 px.
    started[0].progress = 0.5;
    drawer.show(0.5);
    expect(started[0].cancelled).toBe(true);
    expect(bar.style.height).toBe("7px");
    expect(started[1].keyframes[0]).toEqual({ transform: `scaleY(${7.75 / 7})` });

    // The same height again changes nothing.
    drawer.show(0.5);
    expect(started).toHaveLength(2);
  });
});
