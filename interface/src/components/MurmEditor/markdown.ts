// Markdown to the editor's HTML and back. Rendered HTML reaches the editor only through its
// schema parser, which keeps nothing it does not know (no scripts, no handlers).
import { marked } from "marked";
import TurndownService from "turndown";

const renderer = new marked.Renderer();
// Raw HTML in markdown is shown as text, never passed on as markup.
renderer.html = ({ text }) => escapeHtml(text);

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

export function markdownToHtml(markdown: string | undefined | null): string {
  if (!markdown) return "";
  return marked.parse(markdown, { gfm: true, async: false, renderer }) as string;
}

/** GFM's checkbox list items become the editor's task items, keeping their checked state. */
export function transformTaskLists(html: string): string {
  if (html === "") return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  for (const input of Array.from(template.content.querySelectorAll("input[type='checkbox']"))) {
    const item = input.parentElement;
    if (!item || item.tagName !== "LI") continue;
    const checked = input.hasAttribute("checked");
    input.remove();
    item.setAttribute("data-type", "taskItem");
    item.setAttribute("data-checked", checked ? "true" : "false");
    const list = item.parentElement;
    if (list?.tagName === "UL") list.setAttribute("data-type", "taskList");
  }
  return template.innerHTML;
}

export function importableHtml(markdown: string): string {
  return transformTaskLists(markdownToHtml(markdown));
}

function createTurndown(): TurndownService {
  const service = new TurndownService();
  service.addRule("taskList", {
    filter: (node) => node.nodeName === "UL" && (node as HTMLElement).getAttribute("data-type") === "taskList",
    replacement: (_content, node) => {
      const lines: string[] = [];
      for (const child of Array.from((node as HTMLElement).children)) {
        if (child.getAttribute("data-type") !== "taskItem") continue;
        const box = child.getAttribute("data-checked") === "true" ? "[x]" : "[ ]";
        lines.push(`- ${box} ${(child.textContent ?? "").trim()}`);
      }
      return `\n\n${lines.join("\n")}\n\n`;
    },
  });
  service.addRule("strayTaskItem", {
    filter: (node) => node.nodeName === "LI" && (node as HTMLElement).getAttribute("data-type") === "taskItem",
    replacement: () => "",
  });
  service.addRule("uploadPlaceholder", {
    filter: (node) => (node as HTMLElement).hasAttribute?.("data-image-upload-placeholder") ?? false,
    replacement: () => "",
  });
  return service;
}

const turndown = createTurndown();

export function htmlToMarkdown(html: string): string {
  if (html.trim() === "" || html.trim() === "<p></p>") return "";
  return turndown.turndown(html);
}
