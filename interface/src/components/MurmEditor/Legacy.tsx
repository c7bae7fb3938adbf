// The rich-text editor of notes, speaking markdown at its edges.
import type { Editor, JSONContent } from "@tiptap/core";
import Link from "@tiptap/extension-link";
import { ListKit } from "@tiptap/extension-list";
import { Placeholder } from "@tiptap/extensions";
import { EditorContent, useEditor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { forwardRef, useEffect, useImperativeHandle, useRef, type WheelEvent } from "react";
import { ImageUploadPlaceholder, MarkdownGhostHints, TabHandler } from "./extensions";
import { NoteImage } from "./images";
import { useImageUploadContext } from "./ImageUploadProvider";
import { handleLinkClick, isAllowedLink } from "./links";
import { htmlToMarkdown, importableHtml } from "./markdown";

export interface MurmEditorProps {
  className?: string;
  editorClassName?: string;
  onChange?: (markdown: string, editType?: string) => void;
  onDirty?: (dirty: boolean) => void;
  onWheel?: (event: WheelEvent<HTMLDivElement>) => void;
  onReady?: (editor: Editor | null) => void;
  name?: string;
  placeholder?: string;
  isEditable?: boolean;
  content?: string;
}

export interface MurmEditorRef {
  getMarkdown(): string;
  getHTML(): string;
  getJSON(): JSONContent | undefined;
  setContent(html: string): void;
  clear(): void;
  focus(): void;
  importMarkdown(markdown: string): void;
  getInstance(): Editor | null;
}

function trimmedHtml(editor: Editor): string {
  const html = editor.getHTML().trim();
  return html === "<p></p>" ? "" : html;
}

export const Legacy = forwardRef<MurmEditorRef, MurmEditorProps>(function Legacy(
  { className, editorClassName, onChange, onDirty, onWheel, onReady, name, placeholder = "Write your own notes here", isEditable = true, content },
  ref,
) {
  const uploads = useImageUploadContext();
  const uploadsRef = useRef(uploads);
  uploadsRef.current = uploads;
  const callbacks = useRef({ onChange, onDirty, onReady });
  callbacks.current = { onChange, onDirty, onReady };
  const baseline = useRef<string | null>(null);

  const editor = useEditor({
    immediatelyRender: true,
    editable: isEditable,
    content: content ?? "",
    extensions: [
      ListKit.configure({ taskItem: { nested: true } }),
      StarterKit.configure({
        bulletList: false,
        orderedList: false,
        listItem: false,
        listKeymap: false,
        link: false,
        underline: false,
        trailingNode: false,
      }),
      TabHandler,
      ImageUploadPlaceholder,
      Placeholder.configure({ placeholder, showOnlyCurrent: true, showOnlyWhenEditable: true }),
      MarkdownGhostHints,
      Link.configure({
        openOnClick: false,
        autolink: true,
        protocols: ["http", "https", "mailto"],
        isAllowedUri: (url) => isAllowedLink(url),
      }),
      NoteImage.configure({ inline: true, HTMLAttributes: { class: "note-image" } }),
    ],
    editorProps: {
      attributes: { class: editorClassName ?? "", ...(name ? { "data-name": name } : {}) },
      handlePaste: (view, event) => uploadsRef.current.handlePaste(event, view.state.selection.from),
      handleDrop: (view, event) => {
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
        if (!at) return false;
        return uploadsRef.current.handleDrop(event, at.pos);
      },
      handleDOMEvents: { click: (_view, event) => handleLinkClick(event) },
    },
    onCreate: ({ editor: created }) => {
      baseline.current ??= htmlToMarkdown(created.getHTML());
    },
    onUpdate: ({ editor: updated }) => {
      const markdown = htmlToMarkdown(updated.getHTML());
      baseline.current ??= markdown;
      const dirty = markdown !== baseline.current;
      if (dirty) callbacks.current.onChange?.(markdown);
      callbacks.current.onDirty?.(dirty);
    },
  });

  useEffect(() => {
    const { onReady } = callbacks.current;
    onReady?.(editor);
    return () => onReady?.(null);
  }, [editor]);

  useEffect(() => {
    if (editor && editor.isEditable !== isEditable) editor.setEditable(isEditable, true);
  }, [editor, isEditable]);

  useImperativeHandle(
    ref,
    () => ({
      getMarkdown: () => (editor ? htmlToMarkdown(editor.getHTML()) : ""),
      getHTML: () => (editor ? trimmedHtml(editor) : ""),
      getJSON: () => editor?.getJSON(),
      setContent: (html) => editor?.commands.setContent(html, { emitUpdate: false }),
      clear: () => editor?.commands.clearContent(false),
      focus: () => editor?.commands.focus(),
      importMarkdown: (markdown) => {
        if (!editor) return;
        if (markdown === "") {
          editor.commands.clearContent(false);
          return;
        }
        if (markdown.trim() === htmlToMarkdown(editor.getHTML()).trim()) return;
        editor.commands.setContent(importableHtml(markdown), { emitUpdate: false });
        baseline.current ??= markdown;
      },
      getInstance: () => editor,
    }),
    [editor],
  );

  return (
    <div
      className={`murm-editor ${isEditable ? "" : "read-only"} ${className ?? ""}`}
      onWheel={onWheel}
      onMouseDown={(event) => {
        if (editor && !editor.isFocused && event.target === event.currentTarget) {
          event.preventDefault();
          editor.commands.focus("end");
        }
      }}
    >
      <EditorContent editor={editor} />
    </div>
  );
});
