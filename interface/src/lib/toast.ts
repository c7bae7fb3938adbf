// The toasts of a window: a tiny store that the window's toast area draws.
export interface Toast {
  id: number;
  kind: "error" | "info";
  text: string;
}

type Listener = (toasts: Toast[]) => void;

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<Listener>();

function publish(): void {
  for (const listener of [...listeners]) listener(toasts);
}

export function dismissToast(id: number): void {
  toasts = toasts.filter((toast) => toast.id !== id);
  publish();
}

/** Shows `text` for `timeoutMs` (0 or less: until dismissed). */
export function showToast(kind: Toast["kind"], text: string, timeoutMs = 5000): number {
  const id = nextId++;
  toasts = [...toasts, { id, kind, text }];
  publish();
  if (timeoutMs > 0) setTimeout(() => dismissToast(id), timeoutMs);
  return id;
}

export function subscribeToasts(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function currentToasts(): Toast[] {
  return toasts;
}
