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

const isTaskList = (node: Node | null): boolean =>
  node?.nodeName === "UL" && (node as HTMLElement).getAttribute("data-type") === "taskList";
const isTaskItem = (node: Node | null): boolean =>
  node?.nodeName === "LI" && (node as HTMLElement).getAttribute("data-type") === "taskItem";

/** The checkbox that makes a list item a task item: first in the item, or in its first paragraph (a loose list). */
function itemOfCheckbox(input: Element): HTMLElement | null {
  const parent = input.parentElement;
  if (parent?.tagName === "LI") return parent;
  if (parent?.tagName === "P" && parent.parentElement?.tagName === "LI" && parent.parentElement.firstElementChild === parent) {
    return parent.parentElement;
  }
  return null;
}

// The editor's lists hold items of one kind, and its task lists are never numbered: a list that
// holds task items becomes one list per run of items of one kind, so no item loses its box or
// its text. Runs of plain items keep the list's own kind and numbering.
function splitByKind(list: HTMLElement): void {
  const items = Array.from(list.children).filter((child) => child.tagName === "LI") as HTMLElement[];
  if (list.tagName === "UL" && items.every((item) => isTaskItem(item))) {
    list.setAttribute("data-type", "taskList");
    return;
  }
  const parent = list.parentNode!;
  const start = Number(list.getAttribute("start") ?? "1");
  let run: HTMLElement | null = null;
  let runIsTask = false;
  items.forEach((item, index) => {
    const task = isTaskItem(item);
    if (!run || task !== runIsTask) {
      run = list.ownerDocument.createElement(task ? "ul" : list.tagName.toLowerCase());
      if (task) run.setAttribute("data-type", "taskList");
      else if (list.tagName === "OL" && start + index !== 1) run.setAttribute("start", String(start + index));
      runIsTask = task;
      parent.insertBefore(run, list);
    }
    run.appendChild(item);
  });
  list.remove();
}

/** GFM's checkbox list items become the editor's task items, keeping their checked state. */
export function transformTaskLists(html: string): string {
  if (html === "") return html;
  const template = document.createElement("template");
  template.innerHTML = html;
  const lists = new Set<HTMLElement>();
  for (const input of Array.from(template.content.querySelectorAll("input[type='checkbox']"))) {
    const item = itemOfCheckbox(input);
    if (!item) continue;
    const checked = input.hasAttribute("checked");
    input.remove();
    item.setAttribute("data-type", "taskItem");
    item.setAttribute("data-checked", checked ? "true" : "false");
    const list = item.parentElement;
    if (list?.tagName === "UL" || list?.tagName === "OL") lists.add(list);
  }
  lists.forEach(splitByKind);
  return template.innerHTML;
}

export function importableHtml(markdown: string): string {
  return transformTaskLists(markdownToHtml(markdown));
}

// Nested content of a task item sits four columns in, as under the converter's own bullets.
const TASK_INDENT = "    ";

function createTurndown(): TurndownService {
  const service = new TurndownService();
  service.addRule("taskList", {
    filter: (node) => isTaskList(node),
    replacement: (content, node) => {
      // A nested list follows its item's text; the editor keeps a task item's content in a div.
      const parent = node.parentNode as HTMLElement | null;
      const holder = parent?.nodeName === "LI" || (parent?.nodeName === "DIV" && isTaskItem(parent.parentNode)) ? parent : null;
      return holder?.lastElementChild === node ? `\n${content}` : `\n\n${content}\n\n`;
    },
  });
  service.addRule("taskItem", {
    filter: (node) => isTaskItem(node),
    replacement: (content, node) => {
      if (!isTaskList(node.parentNode)) return "";
      const box = (node as HTMLElement).getAttribute("data-checked") === "true" ? "[x]" : "[ ]";
      const body = content.trim().replace(/\n/g, `\n${TASK_INDENT}`);
      return `- ${box} ${body}\n`;
    },
  });
  // Items of another kind have no place in a task list.
  service.addRule("plainItemOfTaskList", {
    filter: (node) => node.nodeName === "LI" && !isTaskItem(node) && isTaskList(node.parentNode),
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
