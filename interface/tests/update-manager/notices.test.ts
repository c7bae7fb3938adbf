import { describe, expect, it } from "vitest";
import { arrowDirection } from "../../src/coachmark/tray-coachmark";
import { cardTexts, parseUpdateQuery } from "../../src/update-manager/update-query";

describe("the update card's address", () => {
  it.each([
    ["?kind=installed&version=2.3.6", "Murmurscope updated", "Just updated to 2.3.6", "See what's new"],
    ["?kind=INSTALLED&version=2.3.6", "New version available", "2.3.6 is ready to install", "Install & Restart"],
    ["", "New version available", " is ready to install", "Install & Restart"],
    ["?kind=installed", "Murmurscope updated", "Just updated to ", "See what's new"],
    ["?kind=available&version=1.0+beta%2B1", "New version available", "1.0 beta+1 is ready to install", "Install & Restart"],
    [
      "?kind=failed&version=2.4.0&reason=the+package+is+a+program+for+another+processor",
      "Update not installed",
      "2.4.0 was not installed: the package is a program for another processor. This version keeps running.",
      "OK",
    ],
    [
      // A reason that is a sentence of its own keeps one full stop.
      "?" + new URLSearchParams({ kind: "failed", version: "2.4.0", reason: "Murmurscope was installed by your system's package manager: update it there." }).toString(),
      "Update not installed",
      "2.4.0 was not installed: Murmurscope was installed by your system's package manager: update it there. This version keeps running.",
      "OK",
    ],
    ["?kind=failed&version=2.4.0", "Update not installed", "2.4.0 was not installed. This version keeps running.", "OK"],
  ])("%j", (search, title, subtitle, button) => {
    const { kind, version, reason } = parseUpdateQuery(search);
    expect(cardTexts(kind, version, reason)).toEqual({ title, subtitle, button });
  });
});

describe("the coachmark's arrow", () => {
  it.each([
    ["win", 1000, 1080, "down"],
    ["win", 10, 1080, "up"],
    ["unknown", 944, 1080, "down"],
    ["mac", 1000, 1080, "up"],
  ] as const)("%s with the window's top at %d of %d points %s", (platform, top, height, direction) => {
    expect(arrowDirection(platform, top, height)).toBe(direction);
  });
});
