import type { BrowserContextOptions } from "playwright-core";
import { afterAll, afterEach, inject } from "vitest";
import { closeStation, Harness } from "./harness";

export const USER = {
  id: "user-1",
  email: "ada@example.test",
  language: "en-US",
  needs_onboarding: false,
  admin: false,
  has_synced_calendar: false,
};

/** A meeting as the search service lists it among the recents. */
export const MEETING = { id: "m1", hashid: "meet1", title: "Weekly planning", completed_at: new Date().toISOString(), timestamp: 200 };

export const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let running: Harness[] = [];

afterEach(async () => {
  const stopping = running;
  running = [];
  const failures = (await Promise.allSettled(stopping.map((h) => h.stop()))).filter((r) => r.status === "rejected");
  if (failures.length > 0) throw failures[0].reason;
});

afterAll(closeStation);

/** A fresh app (browser, fake hub, fake service), stopped after the test. */
export async function startApp(options?: { storage?: Record<string, string>; context?: BrowserContextOptions }): Promise<Harness> {
  const harness = await Harness.start(inject("distDir"), options);
  running.push(harness);
  return harness;
}

/** Local storage of a user who went through onboarding on this machine. */
export const ONBOARDED = { "hasAudioPermissions.v2": "true" };
