// The fake native hub: one page per window label in one browser context (so local storage is
// shared as in the app), commands answered from a script, events and window messages routed
// between pages, window state and a virtual native log.
import type { BrowserContext, Page } from "playwright-core";
import { installShellDefaults, ShellState } from "./fake-shell-defaults";

export interface Call {
  label: string;
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = (args: Record<string, unknown>, label: string) => unknown;

export class CommandError {
  constructor(readonly value: unknown) {}
}

interface WindowState {
  visible: boolean;
  page?: Page;
}

export class FakeNative {
  readonly calls: Call[] = [];
  readonly log: Array<{ label: string; level: string; message: string }> = [];
  readonly opened: string[] = [];
  readonly refused: Array<{ url: string; cmd: string }> = [];
  readonly created: Array<Record<string, unknown>> = [];
  readonly shell = new ShellState();
  status = "anonymous";
  /** The time every window's date stands still at, unless its opening says another. */
  fixedTime: number | undefined;
  token: string | null = null;
  private answers = new Map<string, Answer>();
  private windows = new Map<string, WindowState>();
  private labels = new Map<Page, string>();
  // Calls still being answered, by what they call; a stop waits for them.
  private inFlight = new Map<Promise<unknown>, string>();
  private stopping = false;

  constructor(
    private readonly context: BrowserContext,
    private readonly origin: string,
  ) {
    this.installDefaults();
    installShellDefaults(this, this.shell);
  }

  windowLabels(): string[] {
    return [...this.windows.keys()];
  }

  /** Gives `label` the focus (or takes it), as the shell reports it to that window. */
  async focus(label: string, focused = true): Promise<void> {
    if (focused) this.shell.focused.add(label);
    else this.shell.focused.delete(label);
    await this.emit("shell://focus-changed", focused, label);
  }

  /** Chooses a menu entry as the shell does: a check item flips, the page gets its id. */
  async chooseMenu(menu: "tray" | "app", path: string[]): Promise<void> {
    const menus = this.shell.menus;
    const id = menus.click(menu === "tray" ? menus.trayMenu : menus.appMenu, path);
    await this.emit("shell://menu-event", { id }, "main");
  }

  /** Replaces the answer of one command; throw `CommandError` to reject. */
  answer(cmd: string, answer: Answer): void {
    this.answers.set(cmd, answer);
  }

  callsOf(cmd: string, label?: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd && (label === undefined || c.label === label));
  }

  isVisible(label: string): boolean {
    return this.windows.get(label)?.visible ?? false;
  }

  hasWindow(label: string): boolean {
    return this.windows.get(label)?.page !== undefined;
  }

  page(label: string): Page {
    const page = this.windows.get(label)?.page;
    if (!page) throw new Error(`no window "${label}"`);
    return page;
  }

  /**
   * `clock`: the page's timers run on the test's clock; "paused" holds it until the test moves it.
   * `at`: the page's date stands still at this time (its timers run as usual).
   */
  async openWindow(label: string, path: string, { clock = false as boolean | "paused", at = undefined as number | undefined } = {}): Promise<Page> {
    if (this.stopping) throw new Error(`The app is stopping: no window "${label}"`);
    const page = await this.context.newPage();
    this.labels.set(page, label);
    this.windows.set(label, { visible: false, page });
    if (clock) await page.clock.install();
    if (clock === "paused") await page.clock.pauseAt(Date.now() + 1000);
    const time = at ?? this.fixedTime;
    if (time !== undefined) await page.clock.setFixedTime(time);
    await page.goto(new URL(path, this.origin).href, { waitUntil: "domcontentloaded" });
    return page;
  }

  labelOf(page: Page): string {
    return this.labels.get(page) ?? "unknown";
  }

  /** Signs in natively, as the native half does before it tells the pages. */
  async setSession(token: string | null): Promise<void> {
    this.token = token;
    this.status = token ? "authenticated" : "anonymous";
    await this.emit("auth:changed", { status: this.status });
  }

  async emit(event: string, payload: unknown, target?: string): Promise<void> {
    const pages = [...this.windows.entries()].filter(([label, w]) => w.page && (!target || label === target));
    await Promise.all(
      pages.map(([, w]) =>
        w.page!.evaluate(([e, p]) => (window as any).__murmurscopeDeliver?.(e, p), [event, payload] as const).catch(() => {}),
      ),
    );
  }

  /** Waits until the page of `label` listens to `event`. */
  async waitForListener(label: string, event: string): Promise<void> {
    await this.page(label).waitForFunction((e) => (window as any).__murmurscopeListens?.(e) === true, event, { timeout: 10_000 });
  }

  /** How many listeners the page of `label` holds for `event`. */
  listenerCount(label: string, event: string): Promise<number> {
    return this.page(label).evaluate((e) => (window as any).__murmurscopeListenerCount?.(e) as number, event);
  }

  /**
   * Answers no more calls and resolves once the calls in flight are answered: a window one of
   * them opens while the browser context closes can keep the browser from ever closing it.
   */
  async stop(): Promise<void> {
    this.stopping = true;
    await Promise.allSettled(this.inFlight.keys());
  }

  /** What the calls still in flight call, for a stop that waits too long for them. */
  callsInFlight(): string[] {
    return [...this.inFlight.values()];
  }

  handle(label: string, call: { cmd: string; args: Record<string, unknown> }): Promise<{ ok: boolean; value: unknown }> {
    if (this.stopping) return Promise.resolve({ ok: false, value: "The app is stopping" });
    const answer = this.answerCall(label, call);
    this.inFlight.set(answer, `${call.cmd} from "${label}"`);
    const done = () => void this.inFlight.delete(answer);
    answer.then(done, done);
    return answer;
  }

  private async answerCall(label: string, call: { cmd: string; args: Record<string, unknown> }): Promise<{ ok: boolean; value: unknown }> {
    this.calls.push({ label, cmd: call.cmd, args: call.args });
    const menuAnswer = await this.shell.menus.handle(call.cmd, call.args);
    if (menuAnswer) return "error" in menuAnswer ? { ok: false, value: menuAnswer.error } : { ok: true, value: menuAnswer.value ?? null };
    const answer = this.answers.get(call.cmd);
    if (!answer) return { ok: false, value: `Command ${call.cmd} not found` };
    try {
      return { ok: true, value: (await answer(call.args, label)) ?? null };
    } catch (error) {
      return { ok: false, value: error instanceof CommandError ? error.value : String(error) };
    }
  }

  refuse(url: string, call: { cmd: string }): { ok: boolean; value: unknown } {
    this.refused.push({ url, cmd: call.cmd });
    return { ok: false, value: `Command ${call.cmd} not allowed` };
  }

  private state(label: string): WindowState {
    let state = this.windows.get(label);
    if (!state) {
      state = { visible: false };
      this.windows.set(label, state);
    }
    return state;
  }

  private installDefaults(): void {
    const status = () => ({ status: this.status });
    const target = (args: Record<string, unknown>, label: string) => (typeof args.label === "string" ? args.label : label);
    this.answer("auth_get_state", status);
    this.answer("auth_get_header", () => (this.status === "authenticated" && this.token ? { Authorization: `Bearer ${this.token}` } : null));
    this.answer("auth_set_token", async (args) => {
      if (typeof args.token !== "string" || args.token.trim() === "") throw new CommandError("auth token cannot be blank");
      await this.setSession(args.token);
      return status();
    });
    for (const cmd of ["auth_clear", "auth_sign_out"]) {
      this.answer(cmd, async () => {
        await this.setSession(null);
        return status();
      });
    }
    this.answer("start_google_oauth", () => ({ success: true, error: null }));
    this.answer("get_monitor_bounds_from_window_bounds", () => [0, 0, 1920, 1080]);
    this.answer("plugin:app|version", () => "2.3.6");
    this.answer("plugin:log|log", (args, label) => {
      this.log.push({ label, level: String(args.level), message: String(args.message) });
    });
    this.answer("plugin:event|emit", async (args) => this.emit(String(args.event), args.payload));
    this.answer("plugin:event|emit_to", async (args) => this.emit(String(args.event), args.payload, String(args.target)));
    this.answer("plugin:opener|open_url", (args) => {
      this.opened.push(String(args.url));
    });
    this.answer("plugin:window|show", (args, label) => {
      this.state(target(args, label)).visible = true;
    });
    this.answer("plugin:window|hide", (args, label) => {
      this.state(target(args, label)).visible = false;
    });
    this.answer("plugin:window|is_visible", (args, label) => {
      const window = this.windows.get(target(args, label));
      if (!window) throw new CommandError(`window not found: ${target(args, label)}`);
      return window.visible;
    });
    for (const op of [
      "set_focus", "center", "set_size", "set_position", "set_size_constraints", "set_always_on_top",
      "set_visible_on_all_workspaces", "set_decorations", "set_shadow", "set_resizable", "set_content_protected",
      "destroy", "close", "start_dragging",
    ]) {
      this.answer(`plugin:window|${op}`, () => null);
    }
    this.answer("plugin:webview|create_webview_window", async (args) => {
      const options = args.options as { label: string; url?: string; visible?: boolean };
      // As the shell: one window per label, so a page never loses its window to a second one.
      if (this.windows.get(options.label)?.page?.isClosed() === false) {
        throw new CommandError(`a window with the label \`${options.label}\` already exists`);
      }
      this.created.push(options);
      await this.openWindow(options.label, options.url ?? "/index.html");
      this.state(options.label).visible = options.visible !== false;
    });
  }
}
