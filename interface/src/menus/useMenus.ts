// The signed-in main window's menus: synced whenever the recording state, the administrator
// flag or the runtime changes; gone when the frame goes.
import { useEffect, useRef } from "react";
import { useCurrentUser } from "../api/user";
import { addError } from "../hooks/useErrors";
import { destroyMenusController, syncMenus } from "./menu-controller";
import type { MenuRuntime } from "./menu-runtime";

export function useMenus(runtime: MenuRuntime, isRecording: boolean): void {
  const { currentUser } = useCurrentUser();
  const includeDevelopmentMenu = currentUser?.admin === true;
  const latest = useRef(runtime);
  latest.current = runtime;
  useEffect(() => {
    syncMenus({ runtime: latest.current, state: { isRecording }, structure: { includeDevelopmentMenu } }).catch((error: unknown) =>
      addError("Error creating menus", error, 5000, false),
    );
  }, [isRecording, includeDevelopmentMenu, runtime]);
  useEffect(
    () => () => {
      destroyMenusController().catch((error: unknown) => console.error(error));
    },
    [],
  );
}
