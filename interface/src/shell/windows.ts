// Windows by label and webview-window creation. Every operation is a window command of the
// shell; without a label a command acts on the calling window, whose label the native side
// knows (the page never claims one).
import { invoke, listen, type UnlistenFn } from "./bridge";
import { currentWindowLabel } from "./label";

export interface LogicalSize {
  width: number;
  height: number;
}
export interface LogicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface MonitorInfo {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}
export interface SizeConstraints {
  minWidth?: number | null;
  minHeight?: number | null;
  maxWidth?: number | null;
  maxHeight?: number | null;
}

/** The shell's own window options, passed through unchanged. */
export interface ShellWindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  minWidth?: number;
  minHeight?: number;
  maxWidth?: number;
  maxHeight?: number;
  resizable?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  visible?: boolean;
  focus?: boolean;
  skipTaskbar?: boolean;
  visibleOnAllWorkspaces?: boolean;
  contentProtected?: boolean;
  dragDropEnabled?: boolean;
  [option: string]: unknown;
}

export const CLOSE_REQUESTED_EVENT = "shell://close-requested";
export const FOCUS_CHANGED_EVENT = "shell://focus-changed";
export const DRAG_DROP_EVENT = "shell://drag-drop";

export class ShellWindow {
  /** `label` undefined means the calling window. */
  constructor(readonly label?: string) {}

  private call<T = void>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const target = this.label === undefined ? {} : { label: this.label };
    return invoke<T>(`plugin:window|${command}`, { ...target, ...args });
  }

  show(): Promise<void> {
    return this.call("show");
  }
  hide(): Promise<void> {
    return this.call("hide");
  }
  setFocus(): Promise<void> {
    return this.call("set_focus");
  }
  center(): Promise<void> {
    return this.call("center");
  }
  close(): Promise<void> {
    return this.call("close");
  }
  destroy(): Promise<void> {
    return this.call("destroy");
  }
  isVisible(): Promise<boolean> {
    return this.call<boolean>("is_visible");
  }
  isFocused(): Promise<boolean> {
    return this.call<boolean>("is_focused");
  }
  scaleFactor(): Promise<number> {
    return this.call<number>("scale_factor");
  }
  outerSize(): Promise<PhysicalSize> {
    return this.call<PhysicalSize>("outer_size");
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call<PhysicalPosition>("outer_position");
  }
  setSize(size: LogicalSize): Promise<void> {
    return this.call("set_size", { value: { type: "Logical", ...size } });
  }
  setPosition(position: LogicalPosition): Promise<void> {
    return this.call("set_position", { value: { type: "Logical", ...position } });
  }
  setSizeConstraints(constraints: SizeConstraints): Promise<void> {
    return this.call("set_size_constraints", { value: constraints });
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.call("set_always_on_top", { value });
  }
  setVisibleOnAllWorkspaces(value: boolean): Promise<void> {
    return this.call("set_visible_on_all_workspaces", { value });
  }
  setDecorations(value: boolean): Promise<void> {
    return this.call("set_decorations", { value });
  }
  setShadow(value: boolean): Promise<void> {
    return this.call("set_shadow", { value });
  }
  setResizable(value: boolean): Promise<void> {
    return this.call("set_resizable", { value });
  }
  setContentProtected(value: boolean): Promise<void> {
    return this.call("set_content_protected", { value });
  }
  currentMonitor(): Promise<MonitorInfo | null> {
    return this.call<MonitorInfo | null>("current_monitor");
  }
  unminimize(): Promise<void> {
    return this.call("unminimize");
  }
  minimize(): Promise<void> {
    return this.call("minimize");
  }
  toggleMaximize(): Promise<void> {
    return this.call("toggle_maximize");
  }
  setFullscreen(value: boolean): Promise<void> {
    return this.call("set_fullscreen", { value });
  }
}

/** The labels of every window of the application. */
export function getAllWindowLabels(): Promise<string[]> {
  return invoke<string[]>("plugin:window|get_all_windows");
}

/** The calling window. */
export function getCurrentWindow(): ShellWindow {
  return new ShellWindow();
}

/** The window with `label`; operations fail with the shell's text when there is none. */
export function getWindow(label: string): ShellWindow {
  return label === currentWindowLabel() ? new ShellWindow() : new ShellWindow(label);
}

/**
 * Creates a webview window. Resolves when the shell has created it; rejects with the
 * shell's creation error.
 */
export async function createWebviewWindow(label: string, options: ShellWindowOptions): Promise<ShellWindow> {
  await invoke("plugin:webview|create_webview_window", { options: { ...options, label } });
  return new ShellWindow(label);
}

/**
 * Takes over the close requests of the calling window: while listening, a close request
 * only calls `handler`, which decides (hide, or destroy the window itself).
 */
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen(CLOSE_REQUESTED_EVENT, () => handler());
}

/** Calls `handler` with true when the calling window gains the focus, false when it loses it. */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<boolean>(FOCUS_CHANGED_EVENT, (event) => handler(event.payload === true));
}

/** A drag over the calling window or a drop on it; a drop carries the dropped files' paths. */
export interface DragDropEvent {
  type?: string;
  paths?: string[];
}

/** Calls `handler` for the drags and drops of files on the calling window. */
export function onDragDrop(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, (event) => handler(event.payload));
}
