// The notes pane: a markdown artifact in the editor, saved a second after the last change,
// following content that a chat stream sends for it.
import type { Editor } from "@tiptap/core";
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { logEvent } from "../lib/analytics";
import { ImageUploadProvider, MurmEditor, markdownToHtml, type MurmEditorRef } from "../components/MurmEditor";
import { transformTaskLists } from "../components/MurmEditor/markdown";
import { ArtifactSaver } from "./artifact-saver";
import { useArtifact, useUpdateArtifact } from "./artifacts";
import { useExtensibility } from "./extensibility";
import { DOCUMENTISH_KINDS, type Artifact as ArtifactRecord, type DocumentishArtifact } from "./types";
import { UnknownArtifactKind } from "./UnknownArtifactKind";

export const SAVE_DELAY_MS = 1000;
const IMAGE_KINDS = new Set(["meeting_summary", "document"]);

export interface ArtifactHandle {
  isEmpty(): boolean;
  focus(): void;
}

interface ArtifactProps {
  artifact: DocumentishArtifact | ArtifactRecord;
  isEditable?: boolean;
  editorClassName?: string;
  placeholder?: string;
  onUpdate?: () => void;
  /** Each change the user makes to the text. */
  onChange?: () => void;
}

export const Artifact = forwardRef<ArtifactHandle, ArtifactProps>(function Artifact(props, ref) {
  if (!(DOCUMENTISH_KINDS as readonly string[]).includes(props.artifact.kind)) return <UnknownArtifactKind kind={props.artifact.kind} />;
  return <DocumentArtifact {...props} ref={ref} />;
});

const DocumentArtifact = forwardRef<ArtifactHandle, ArtifactProps>(function DocumentArtifact(
  { artifact, isEditable = false, editorClassName, placeholder = "Start writing…", onUpdate, onChange },
  ref,
) {
  const editorRef = useRef<MurmEditorRef>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const { getFromCache } = useArtifact(undefined);
  const { updateArtifactAsync } = useUpdateArtifact(artifact.id);
  const { addListener, removeListener } = useExtensibility();
  const streaming = artifact.status === "streaming";
  const editable = isEditable && !streaming;
  const initialContent = useMemo(() => transformTaskLists(markdownToHtml(artifact.metadata?.summary?.content ?? "")), []); // eslint-disable-line react-hooks/exhaustive-deps -- the editor takes its content once; later content reaches it through the editor
  const dirty = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const latest = useRef({ artifact, onUpdate, getFromCache });
  latest.current = { artifact, onUpdate, getFromCache };

  const saver = useMemo(
    () =>
      new ArtifactSaver(async (markdown) => {
        const current = latest.current.getFromCache(artifact.id) ?? latest.current.artifact;
        await updateArtifactAsync({ ...current, metadata: { ...current.metadata, summary: { content: markdown } } });
        latest.current.onUpdate?.();
      }),
    [artifact.id, updateArtifactAsync],
  );

  useEffect(() => {
    if (!artifact.id) return;
    addListener(artifact.id, (text) => editorRef.current?.importMarkdown(text));
    return () => removeListener(artifact.id);
  }, [artifact.id, addListener, removeListener]);

  useEffect(() => () => clearTimeout(timer.current), []);

  const schedule = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      logEvent("Desktop_ArtifactEdited", artifact.id, { kind: "EditableCapture", editType: "typing" });
      // A change back to the opened text still goes out once the service holds another text.
      if (!dirty.current && saver.savedText === undefined) return;
      saver.save(editorRef.current?.getMarkdown() ?? "");
    }, SAVE_DELAY_MS);
  };

  useImperativeHandle(ref, () => ({
    isEmpty: () => (editorRef.current?.getMarkdown() ?? "") === "",
    focus: () => editorRef.current?.focus(),
  }));

  return (
    <ImageUploadProvider artifactId={artifact.id} editor={editor} isEnabled={editable && IMAGE_KINDS.has(artifact.kind)}>
      <MurmEditor
        ref={editorRef}
        onReady={setEditor}
        editorClassName={editorClassName}
        content={initialContent}
        isEditable={editable}
        placeholder={streaming ? "Generating…" : placeholder}
        onChange={() => {
          schedule();
          onChange?.();
        }}
        onDirty={(value) => {
          dirty.current = value;
          if (!value) schedule();
        }}
      />
    </ImageUploadProvider>
  );
});
