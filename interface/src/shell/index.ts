// The one facade over the native shell for every page: the application's commands and events,
// window messages, windows, application facts and services. Pages import nothing else of the
// shell, and call no command and listen to no event by its name: `commands.ts` and `events.ts`
// hold one typed wrapper for each.
export {
  BridgeUnavailableError,
  hasBridge,
  InvalidEventNameError,
  isValidEventName,
  osInfo,
  type BridgeEvent,
  type NativeBridge,
  type OsInfo,
  type UnlistenFn,
} from "./bridge";
export * from "./commands";
export * from "./events";
export * from "./label";
export * from "./messages";
export * from "./windows";
export * from "./app";
export * from "./fs";
export * from "./clipboard";
export * from "./menu";
