import { getWindow, type ShellWindow } from "../shell";
import { createWindow } from "../lib/window";

export const FEEDBACK_LABEL = "feedback";

export async function createFeedbackWindow(): Promise<ShellWindow | undefined> {
  const existing = getWindow(FEEDBACK_LABEL);
  if (await existing.isVisible().then(() => true, () => false)) {
    await existing.setFocus();
    return existing;
  }
  return createWindow({
    label: FEEDBACK_LABEL,
    url: "index.html?page=feedback",
    width: 600,
    height: 500,
    position: "center",
    transparent: false,
    shadow: true,
    decorations: true,
    resizable: false,
    minimizable: false,
    maximizable: false,
    closable: true,
    title: "",
  });
}
