// One end-to-end app: a loopback server that is the browser's proxy and answers the page
// origin with the built files and the service host with the fake service; Debian's Chromium
// kept off the network; one browser context with the fake native hub at the bridge.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type ConsoleMessage, type Page } from "playwright-core";
import { stopInSteps } from "./bounded";
import { FAKE_BRIDGE_SCRIPT } from "./fake-bridge-script";
import { FakeNative } from "./fake-native";
import { FakeService } from "./fake-service";
import { serveAsset } from "./static-files";
import { API_HOST, APP_ORIGIN } from "./hosts";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Bounds of the teardown steps; each ends in well under a second on a loaded machine.
const CALLS_SETTLE_MS = 10_000;
const PAGE_CLOSE_MS = 10_000;
const CONTEXT_CLOSE_MS = 15_000;
const SERVICE_CLOSE_MS = 5_000;
const BROWSER_CLOSE_MS = 20_000;
const SERVER_CLOSE_MS = 5_000;

export interface ConsoleLine {
  label: string;
  type: string;
  text: string;
}

// The loopback server and the browser, shared by the tests of one file; each test's app
// gets its own browser context, hub and fake service.
class Station {
  current: Harness | null = null;
  private constructor(
    readonly server: Server,
    readonly browser: Browser,
  ) {}

  static async open(distDir: string): Promise<Station> {
    let station: Station | undefined;
    const server = createServer((request, response) => {
      const url = new URL(request.url ?? "/", `http://${request.headers.host ?? "unknown"}`);
      const done = (error: unknown) => {
        if (!response.headersSent) response.writeHead(500).end(String(error));
      };
      const app = station?.current;
      if (url.host === API_HOST && app) {
        app.service.handle(request, response, url).catch(done);
      } else if (url.origin === APP_ORIGIN) {
        serveAsset(distDir, url.pathname, response).catch(done);
      } else {
        // Nothing leaves the machine.
        response.writeHead(502).end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    // Playwright gives the browser a new empty profile folder of its own.
    const browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: [...CHROMIUM_FLAGS, `--proxy-server=http://127.0.0.1:${port}`],
    });
    station = new Station(server, browser);
    return station;
  }

  async close(): Promise<void> {
    await stopInSteps("The browser and the loopback server", [
      [{ name: "closing the browser", bound_ms: BROWSER_CLOSE_MS, run: () => this.browser.close() }],
      [
        {
          name: "closing the loopback server",
          bound_ms: SERVER_CLOSE_MS,
          run: () => {
            // Its listener closes only once no connection is left; a browser that is gone leaves none.
            const closed = new Promise<void>((resolve) => this.server.close(() => resolve()));
            this.server.closeAllConnections();
            return closed;
          },
        },
      ],
    ]);
  }
}

let station: Promise<Station> | undefined;

export async function closeStation(): Promise<void> {
  const open = station;
  station = undefined;
  if (open) await (await open).close();
}

export class Harness {
  // A signed-in main window opens the search window, which asks for its recents: none, unless a
  // test scripts them.
  readonly service = new FakeService(APP_ORIGIN)
    .reply("GET", "/api/v1/user/search_token", { body: { token: "search-key" } })
    .reply("POST", "/multi_search", { body: { results: [{ hits: [] }, { hits: [] }] } });
  readonly console: ConsoleLine[] = [];
  native!: FakeNative;
  private context!: BrowserContext;
  private station?: Station;

  /** `context`: options of the app's browser context (locale, time zone, …). */
  static async start(
    distDir: string,
    { storage = {} as Record<string, string>, context = {} as BrowserContextOptions } = {},
  ): Promise<Harness> {
    station ??= Station.open(distDir);
    const harness = new Harness();
    const open = await station;
    harness.station = open;
    open.current = harness;
    harness.context = await open.browser.newContext(context);
    // Bounds for a machine under load; the waits end at the event they wait for.
    harness.context.setDefaultTimeout(45_000);
    await harness.boot(storage);
    return harness;
  }

  private async boot(storage: Record<string, string>): Promise<void> {
    this.native = new FakeNative(this.context, APP_ORIGIN);
    // As in the shell, only the application's own pages may call commands.
    await this.context.exposeBinding("__murmurscopeHub", (source, call) =>
      new URL(source.page.url()).origin === APP_ORIGIN
        ? this.native.handle(this.native.labelOf(source.page), call)
        : this.native.refuse(source.page.url(), call),
    );
    await this.context.addInitScript(FAKE_BRIDGE_SCRIPT);
    if (Object.keys(storage).length > 0) {
      await this.context.addInitScript((entries) => {
        if (window.location.origin === "null") return; // the blank page a new tab starts with
        for (const [key, value] of Object.entries(entries)) {
          if (window.localStorage.getItem(key) === null) window.localStorage.setItem(key, value);
        }
      }, storage);
    }
    this.context.on("page", (page) => this.watch(page));
  }

  private watch(page: Page): void {
    const label = () => this.native.labelOf(page);
    page.on("console", (message: ConsoleMessage) => this.console.push({ label: label(), type: message.type(), text: message.text() }));
    page.on("pageerror", (error) => this.console.push({ label: label(), type: "pageerror", text: String(error) }));
  }

  errors(label?: string): ConsoleLine[] {
    return this.console.filter((line) => (line.type === "error" || line.type === "pageerror") && (!label || line.label === label));
  }

  openWindow(label: string, path: string, options?: { clock?: boolean | "paused"; at?: number }): Promise<Page> {
    return this.native.openWindow(label, path, options);
  }

  /**
   * Stops the fake hub (no call is answered, and no window opened, any more; the calls in flight
   * are waited for), then closes the app's windows, its browser context and whatever the fake
   * service still answers, each within a bound; throws naming the steps that ran into theirs.
   */
  async stop(): Promise<void> {
    if (this.station?.current === this) this.station.current = null;
    await stopInSteps("The app", [
      [
        {
          name: () => `answering the hub's calls in flight (${this.native.callsInFlight().join(", ")})`,
          bound_ms: CALLS_SETTLE_MS,
          run: () => this.native.stop(),
        },
      ],
      () =>
        this.context.pages().map((page) => ({
          name: `closing the window "${this.native.labelOf(page)}" (${page.url()})`,
          bound_ms: PAGE_CLOSE_MS,
          run: () => page.close({ runBeforeUnload: false }),
        })),
      [{ name: "closing the browser context", bound_ms: CONTEXT_CLOSE_MS, run: () => this.context.close() }],
      [{ name: "ending the fake service's open answers", bound_ms: SERVICE_CLOSE_MS, run: () => this.service.close() }],
    ]);
  }
}
