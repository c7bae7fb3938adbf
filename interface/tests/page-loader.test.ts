import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { loadPage, modulePathFor, pageKeyFrom } from "../src/page-loader";
import { pageModules } from "../src/page-modules";
import { installFakeBridge } from "./support/fake-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("pageKeyFrom", () => {
  it.each([
    ["", "main"],
    ["?page=", "main"],
    ["?page=meeting-detected", "meeting-detected"],
    ["?other=1&page=tray-coachmark", "tray-coachmark"],
    ["?page=a%2Fb", "a/b"],
  ])("%j gives %j", (search, key) => {
    expect(pageKeyFrom(search)).toBe(key);
  });
});

describe("loadPage with scripted modules", () => {
  it("loads the named module and calls a default function export", async () => {
    const start = vi.fn();
    const other = vi.fn(async () => ({}));
    const loaded = await loadPage("?page=meeting-detected", {
      [modulePathFor("meeting-detected")]: async () => ({ default: start }),
      [modulePathFor("main")]: other,
    });
    expect(loaded).toBe(true);
    expect(start).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });

  it("loads the main module when the key is absent", async () => {
    const main = vi.fn(async () => ({ default: "not a function" }));
    await expect(loadPage("", { [modulePathFor("main")]: main })).resolves.toBe(true);
    expect(main).toHaveBeenCalledTimes(1);
  });

  it.each(["nope", "../index", "__proto__", "constructor"])(
    "writes the console error for the unknown key %j and loads nothing",
    async (key) => {
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const main = vi.fn(async () => ({}));
      const loaded = await loadPage(`?page=${encodeURIComponent(key)}`, { [modulePathFor("main")]: main });
      expect(loaded).toBe(false);
      expect(main).not.toHaveBeenCalled();
      expect(error).toHaveBeenCalledExactlyOnceWith(`Page module not found: ./modules/${key}.tsx`);
    },
  );

  it("passes a failed module load on to the caller", async () => {
    const failure = new Error("chunk missing");
    await expect(
      loadPage("", { [modulePathFor("main")]: () => Promise.reject(failure) }),
    ).rejects.toBe(failure);
  });
});

describe("loadPage with the built page modules", () => {
  beforeEach(() => {
    // Each case imports the modules afresh, so that each one mounts again.
    vi.resetModules();
    installFakeBridge();
    document.body.innerHTML = '<div id="root"></div>';
  });
  afterEach(() => {
    document.body.innerHTML = "";
    delete window.__MURMURSCOPE_BRIDGE__;
  });

  // Signed out, the main module's router shows the sign-in page.
  it.each([
    ["", "auth"],
    ["?page=main", "auth"],
    ["?page=meeting-detected", "meeting-detected"],
    ["?page=tray-coachmark", "tray-coachmark"],
    ["?page=search", "search"],
    ["?page=feedback", "feedback"],
    ["?page=integrations", "integrations"],
  ])("%j mounts the %s page", async (search, page) => {
    await act(async () => {
      expect(await loadPage(search, pageModules)).toBe(true);
    });
    await vi.waitFor(() => expect(document.querySelector("#root [data-page]")?.getAttribute("data-page")).toBe(page), { timeout: 20_000 });
  }, 30_000); // the first case transforms the whole module graph

  it("leaves the window empty for an unknown page", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => {
      expect(await loadPage("?page=search-typo", pageModules)).toBe(false);
    });
    expect(document.getElementById("root")?.childElementCount).toBe(0);
  });
});
