// Mounts a page module's tree into the frame's "root" element.
import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

export function mountPage(page: ReactNode): Root {
  const element = document.getElementById("root");
  if (!element) {
    throw new Error('The page has no element with id "root"');
  }
  const root = createRoot(element);
  root.render(<StrictMode>{page}</StrictMode>);
  return root;
}
