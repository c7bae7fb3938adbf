// One end-to-end app: a loopback server that is the browser's proxy and answers the page
// origin with the built files and the service host with the fake service; Debian's Chromium
// kept off the network; one browser context with the fake native hub at the bridge.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type BrowserContext, type ConsoleMessage, type Page } from "playwright-core";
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
    await this.browser.close().catch(() => {});
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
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

  static async start(distDir: string, { storage = {} as Record<string, string> } = {}): Promise<Harness> {
    station ??= Station.open(distDir);
    const harness = new Harness();
    const open = await station;
    open.current = harness;
    harness.context = await open.browser.newContext();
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

  openWindow(label: string, path: string, options?: { clock?: boolean | "paused" }): Promise<Page> {
    return this.native.openWindow(label, path, options);
  }

  async stop(): Promise<void> {
    await this.native.settleWindows();
    await this.context.close().catch(() => {});
  }
}
