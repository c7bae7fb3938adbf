// A scriptable stand-in for the object that the native shell injects into pages.
import type { BridgeEvent, NativeBridge } from "../../src/shell";

export class FakeBridge implements NativeBridge {
  os = { platform: "linux", os_type: "linux", version: "12", family: "unix", arch: "x86_64" };
  calls: Array<{ cmd: string; args: unknown }> = [];
  emitted: Array<{ target?: string; event: string; payload: unknown }> = [];
  unlistened: Array<{ event: string; id: number }> = [];
  answers = new Map<string, (args: any) => Promise<unknown>>();
  private handlers = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  private nextId = 1;

  /** Answers `cmd` with `value` (a function is called with the arguments). */
  answer(cmd: string, value: unknown): this {
    this.answers.set(cmd, async (args) => (typeof value === "function" ? value(args) : value));
    return this;
  }

  invoke(cmd: string, args: unknown): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    return answer ? answer(args) : Promise.reject(`Command ${cmd} not found`);
  }
  callsOf(cmd: string): unknown[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  listen(event: string, handler: (e: BridgeEvent) => void): number {
    const id = this.nextId++;
    this.handlers.set(id, { event, handler });
    return id;
  }
  unlisten(event: string, id: number): void {
    this.unlistened.push({ event, id });
    this.handlers.delete(id);
  }
  emit(event: string, payload: unknown): void {
    this.emitted.push({ event, payload });
  }
  emitTo(target: string, event: string, payload: unknown): void {
    this.emitted.push({ target, event, payload });
  }
  deliver(event: string, payload: unknown): void {
    for (const { event: name, handler } of [...this.handlers.values()]) {
      if (name === event) handler({ event, payload });
    }
  }
  listens(event: string): boolean {
    return [...this.handlers.values()].some((h) => h.event === event);
  }
}

/** Installs a fake bridge with the answers a signed-out window needs. */
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge()
    .answer("auth_get_state", { status: "anonymous" })
    .answer("auth_get_header", null)
    .answer("plugin:app|version", "2.3.6")
    .answer("plugin:log|log", null);
  for (const op of ["show", "hide", "set_focus", "center", "set_size", "set_size_constraints", "set_always_on_top", "set_visible_on_all_workspaces"]) {
    fake.answer(`plugin:window|${op}`, null);
  }
  window.__MURMURSCOPE_BRIDGE__ = fake;
  return fake;
}
