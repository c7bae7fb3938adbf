import { createContext, useCallback, useContext, useState, type ReactNode } from "react";
import { getCurrentPlatform } from "../lib/window";
import { useDisableContextMenu } from "../lib/page-helpers";
import { Storage } from "../lib/storage";
import { useExtensibility, type ProcessRequestOptions } from "../chat/extensibility";

export interface AppState {
  hasAudioPermissions: boolean;
  setHasAudioPermissions: (value: boolean) => void;
  os: "mac" | "win" | "unknown";
  performQuery: (query: string, options: ProcessRequestOptions) => Promise<boolean>;
}

const AppStateContext = createContext<AppState | null>(null);

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [hasAudioPermissions, setState] = useState(() => Storage.get("hasAudioPermissions.v2") === true);
  const setHasAudioPermissions = useCallback((value: boolean) => {
    Storage.set("hasAudioPermissions.v2", value);
    setState(value);
  }, []);
  const { processRequest: performQuery } = useExtensibility();
  useDisableContextMenu();
  return (
    <AppStateContext.Provider value={{ hasAudioPermissions, setHasAudioPermissions, os: getCurrentPlatform(), performQuery }}>
      {children}
    </AppStateContext.Provider>
  );
}

export function useAppState(): AppState {
  const state = useContext(AppStateContext);
  if (!state) throw new Error("useAppState needs an AppStateProvider");
  return state;
}
