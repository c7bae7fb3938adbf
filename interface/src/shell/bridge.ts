// The page side of the native bridge. Every call to native code goes through this module;
// the native shell injects `window.__MURMURSCOPE_BRIDGE__` into pages of its own scheme.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface OsInfo {
  platform: string;
  os_type: string;
  version: string;
  family: string;
  arch: string;
}

/** The object the native side injects. */
export interface NativeBridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): number;
  unlisten(event: string, id: number): void;
  emit(event: string, payload: unknown): unknown;
  emitTo(target: string, event: string, payload: unknown): unknown;
  os: OsInfo;
}

declare global {
  interface Window {
    __MURMURSCOPE_BRIDGE__?: NativeBridge;
  }
}

export type UnlistenFn = () => void;

export class BridgeUnavailableError extends Error {
  constructor() {
    super("The native bridge is not available: this page is not running inside Murmurscope");
    this.name = "BridgeUnavailableError";
  }
}

export class InvalidEventNameError extends Error {
  constructor(event: string) {
    super(`Invalid event name "${event}": only letters, digits and - / : _ are allowed`);
    this.name = "InvalidEventNameError";
  }
}

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

export function isValidEventName(event: string): boolean {
  return typeof event === "string" && EVENT_NAME.test(event);
}

function bridge(): NativeBridge {
  const found = typeof window === "undefined" ? undefined : window.__MURMURSCOPE_BRIDGE__;
  if (!found) {
    throw new BridgeUnavailableError();
  }
  return found;
}

function checkEventName(event: string): void {
  if (!isValidEventName(event)) {
    throw new InvalidEventNameError(event);
  }
}

/** Whether the page runs inside the native shell. */
export function hasBridge(): boolean {
  return typeof window !== "undefined" && window.__MURMURSCOPE_BRIDGE__ !== undefined;
}

/**
 * Calls a native command. Resolves with its answer; rejects with the native error value
 * as it came (usually a string), or with `BridgeUnavailableError` outside the shell.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

/**
 * Listens to an event from native code or another window. The returned function stops
 * listening; calling it more than once does nothing.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  checkEventName(event);
  const native = bridge();
  const id = native.listen(event, handler as (event: BridgeEvent) => void);
  let listening = true;
  return () => {
    if (listening) {
      listening = false;
      native.unlisten(event, id);
    }
  };
}

/** Sends an event to every window and to native listeners. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  await bridge().emit(event, payload ?? null);
}

/** Sends an event to the window with the label `target` only. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  checkEventName(event);
  if (typeof target !== "string" || target === "") {
    throw new Error("emitTo needs the label of a window");
  }
  await bridge().emitTo(target, event, payload ?? null);
}

/** The operating system as the native side reports it. */
export function osInfo(): OsInfo {
  return bridge().os;
}
