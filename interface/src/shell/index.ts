// The one facade over the native shell for every page: commands, events, window messages,
// windows, application facts and services. Pages import nothing else of the shell.
export * from "./bridge";
export * from "./label";
export * from "./messages";
export * from "./windows";
export * from "./app";
export * from "./menu";
