export { Legacy as MurmEditor, type MurmEditorProps, type MurmEditorRef } from "./Legacy";
export { ImageUploadProvider, useImageUploadContext } from "./ImageUploadProvider";
export { htmlToMarkdown, importableHtml, markdownToHtml } from "./markdown";
