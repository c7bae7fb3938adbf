// The editor's own extensions: the image upload placeholder, the markdown hint texts and the Tab keys.
import { Extension, Node, type Editor } from "@tiptap/core";
import { Plugin, PluginKey, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

export type UploadStatus = "queued" | "uploading" | "finalizing" | "error";

export interface PlaceholderAttributes {
  id: string;
  filename?: string;
  status?: UploadStatus;
  error?: string | null;
  width?: number | null;
  height?: number | null;
  previewUrl?: string | null;
}

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    imageUploadPlaceholder: {
      insertImagePlaceholder: (attrs: Omit<PlaceholderAttributes, "status" | "error">) => ReturnType;
      updateImagePlaceholder: (attrs: PlaceholderAttributes) => ReturnType;
      removeImagePlaceholder: (id: string) => ReturnType;
    };
  }
}

export const PLACEHOLDER_NODE = "imageUploadPlaceholder";

/** The range of the first node of `type` whose id is `id`, in document order. */
export function findPlaceholderPosition(type: string, editor: Editor, id: string): { from: number; to: number } | undefined {
  let found: { from: number; to: number } | undefined;
  editor.state.doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type.name === type && node.attrs.id === id) {
      found = { from: pos, to: pos + node.nodeSize };
      return false;
    }
    return true;
  });
  return found;
}


const SVG_NS = "http://www.w3.org/2000/svg";

/** The warning triangle of a failed upload, drawn in the text colour. */
function warningTriangle(): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("width", "20");
  svg.setAttribute("height", "20");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("aria-hidden", "true");
  svg.dataset.icon = "exclamationmark.triangle.fill";
  const shapes: Array<[string, Record<string, string>]> = [
    ["path", { d: "M7.1 2.2a1 1 0 0 1 1.8 0l5.8 10.3a1 1 0 0 1-.9 1.5H2.2a1 1 0 0 1-.9-1.5z", fill: "currentColor" }],
    ["path", { d: "M8 6v3.5", stroke: "#fff", "stroke-width": "1.5", "stroke-linecap": "round" }],
    ["circle", { cx: "8", cy: "11.6", r: ".85", fill: "#fff" }],
  ];
  for (const [tag, attributes] of shapes) {
    const shape = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) shape.setAttribute(name, value);
    svg.append(shape);
  }
  return svg;
}

function placeholderView(attrs: Record<string, unknown>): HTMLElement {
  const box = document.createElement("div");
  box.className = `image-upload-placeholder status-${String(attrs.status)}`;
  box.setAttribute("data-image-upload-placeholder", "true");
  box.setAttribute("data-status", String(attrs.status));
  box.contentEditable = "false";
  const width = Number(attrs.width);
  const height = Number(attrs.height);
  if (width > 0 && height > 0) box.style.aspectRatio = `${width} / ${height}`;
  else box.style.minHeight = "220px";
  // Previews are the local object addresses of files being uploaded, never an address from content.
  if (typeof attrs.previewUrl === "string" && attrs.previewUrl.startsWith("blob:") && attrs.status !== "error") {
    const preview = document.createElement("img");
    preview.src = attrs.previewUrl;
    preview.alt = "";
    preview.style.opacity = "0.25";
    box.append(preview);
  }
  const badge = document.createElement("span");
  badge.className = "upload-badge";
  if (attrs.status === "error") badge.append(warningTriangle());
  else if (attrs.status === "queued") badge.textContent = "…";
  else if (attrs.status === "uploading" || attrs.status === "finalizing") {
    const spinner = document.createElement("span");
    spinner.className = "spinner";
    badge.append(spinner);
  }
  box.append(badge);
  if (attrs.status === "error" && typeof attrs.error === "string") box.title = attrs.error;
  return box;
}

export const ImageUploadPlaceholder = Node.create({
  name: PLACEHOLDER_NODE,
  group: "block",
  atom: true,
  selectable: false,
  draggable: false,
  addAttributes() {
    return {
      id: { default: null },
      filename: { default: "" },
      status: { default: "queued" },
      error: { default: null },
      width: { default: null },
      height: { default: null },
      previewUrl: { default: null },
    };
  },
  parseHTML() {
    return [{ tag: "div[data-image-upload-placeholder]" }, { tag: "span[data-image-upload-placeholder]" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", { ...HTMLAttributes, "data-image-upload-placeholder": "true" }];
  },
  addNodeView() {
    return ({ node }) => {
      let dom = placeholderView(node.attrs);
      return {
        get dom() {
          return dom;
        },
        update: (updated) => {
          if (updated.type.name !== PLACEHOLDER_NODE) return false;
          const next = placeholderView(updated.attrs);
          dom.replaceWith(next);
          dom = next;
          return true;
        },
      };
    };
  },
  addCommands() {
    return {
      insertImagePlaceholder:
        (attrs) =>
        ({ commands }) =>
          commands.insertContent({ type: PLACEHOLDER_NODE, attrs: { ...attrs, status: "queued" } }),
      updateImagePlaceholder:
        ({ id, ...attrs }) =>
        ({ editor, tr, dispatch }) => {
          const range = findPlaceholderPosition(PLACEHOLDER_NODE, editor, id);
          if (!range) return false;
          const node = tr.doc.nodeAt(range.from);
          if (!node) return false;
          if (dispatch) tr.setNodeMarkup(range.from, undefined, { ...node.attrs, ...attrs }).setMeta("addToHistory", false);
          return true;
        },
      removeImagePlaceholder:
        (id) =>
        ({ editor, tr, dispatch }) => {
          const range = findPlaceholderPosition(PLACEHOLDER_NODE, editor, id);
          if (!range) return false;
          if (dispatch) tr.delete(range.from, range.to).setMeta("addToHistory", false);
          return true;
        },
    };
  },
});

export const ghostHintsKey = new PluginKey<string | null>("markdownGhostHints");

function hintFor(state: EditorState): string | null {
  const { selection } = state;
  if (!selection.empty) return null;
  const parent = selection.$from.parent;
  if (parent.textContent !== "") return null;
  if (parent.type.name === "heading") return `Heading ${parent.attrs.level ?? 1}`;
  const depth = selection.$from.depth;
  if (parent.type.name === "paragraph" && depth > 0) {
    const holder = selection.$from.node(depth - 1);
    if (holder.type.name === "listItem" || holder.type.name === "taskItem") return "List";
  }
  return null;
}

export const MarkdownGhostHints = Extension.create({
  name: "markdownGhostHints",
  addProseMirrorPlugins() {
    return [
      new Plugin<string | null>({
        key: ghostHintsKey,
        state: {
          init: (_, state) => hintFor(state),
          apply: (tr, _old, _before, state) => {
            if (!state.selection.empty) return null;
            const own = tr.getMeta(ghostHintsKey) as string | undefined;
            if (own !== undefined) return own === "" ? null : own;
            return hintFor(state);
          },
        },
        props: {
          decorations(state) {
            const hint = ghostHintsKey.getState(state);
            if (!hint) return null;
            const widget = document.createElement("span");
            widget.className = "ghost-hint";
            widget.setAttribute("aria-hidden", "true");
            widget.textContent = hint;
            return DecorationSet.create(state.doc, [Decoration.widget(state.selection.from, widget, { side: 1 })]);
          },
        },
      }),
    ];
  },
});

/** Tab types a tab and Shift+Tab does nothing, lists included. */
export const TabHandler = Extension.create({
  name: "tabHandler",
  priority: 1000,
  addKeyboardShortcuts() {
    return {
      Tab: () => this.editor.commands.insertContent("\t"),
      "Shift-Tab": () => true,
    };
  },
});
