// Mounts a page module's tree into the frame's "root" element, with the window's toast area.
import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ToastArea } from "./components/ToastArea";

export function mountPage(page: ReactNode, { toasts = true }: { toasts?: boolean } = {}): Root {
  const element = document.getElementById("root");
  if (!element) {
    throw new Error('The page has no element with id "root"');
  }
  const root = createRoot(element);
  root.render(
    <StrictMode>
      {page}
      {toasts && <ToastArea />}
    </StrictMode>,
  );
  return root;
}
