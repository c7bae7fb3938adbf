import { useSyncExternalStore } from "react";
import { currentToasts, dismissToast, subscribeToasts } from "../lib/toast";

/** The toast area at the bottom centre of the window. */
export function ToastArea() {
  const toasts = useSyncExternalStore(subscribeToasts, currentToasts);
  return (
    <section className="toast-area" aria-live="polite" aria-label="Notifications">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.kind}`} role={toast.kind === "error" ? "alert" : "status"}>
          <span>{toast.text}</span>
          <button type="button" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
            ×
          </button>
        </div>
      ))}
    </section>
  );
}
