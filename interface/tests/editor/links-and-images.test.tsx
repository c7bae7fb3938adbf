// What notes keep of links and images, through the real editor: whatever the content's source
// (the artifact's markdown, a chat stream, pasted HTML, typed markdown), only web and mail
// links, and only images from the maker's service, web domain and object store.
import { render } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it } from "vitest";
import { MurmEditor, type MurmEditorRef } from "../../src/components/MurmEditor";
import { isAllowedImageSource } from "../../src/components/MurmEditor/images";
import { config } from "../../src/config";

function editorWith(content: string) {
  const ref = createRef<MurmEditorRef>();
  const { container } = render(<MurmEditor ref={ref} content={content} />);
  return { editor: ref.current!, container };
}

// Types `text` key by key, as the view hands typing to the editor (input rules included).
function type(editor: MurmEditorRef, text: string) {
  const view = editor.getInstance()!.view;
  for (const key of text) {
    const { from, to } = view.state.selection;
    const insert = () => view.state.tr.insertText(key, from, to);
    if (!view.someProp("handleTextInput", (handle) => handle(view, from, to, key, insert))) view.dispatch(insert());
  }
}

const anchors = (container: HTMLElement) => [...container.querySelectorAll(".ProseMirror a")].map((a) => a.getAttribute("href"));
const imageSources = (container: HTMLElement) => [...container.querySelectorAll("img:not(.ProseMirror-separator)")].map((img) => img.getAttribute("src"));

describe("links in notes", () => {
  it.each([
    ["https://example.test/a?b=1", true],
    ["http://example.test/", true],
    ["mailto:someone@example.test", true],
    ["javascript://example.test/%0aalert(document.cookie)", false],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    ["data:text/html,<script>alert(1)</script>", false],
    ["file:///etc/passwd", false],
    ["tel:+4930123456", false],
    ["example.test/no-scheme", false],
    ["/relative/path", false],
  ])("%s is kept as a link: %s", (href, kept) => {
    const { editor, container } = editorWith(`<p><a href="${href.replace(/"/g, "&quot;")}">the text</a></p>`);
    expect(anchors(container)).toEqual(kept ? [href] : []);
    expect(editor.getHTML()).toContain("the text");

    // The same link arriving as markdown (an artifact's content, a chat stream).
    editor.importMarkdown(`see [the text](${href})`);
    expect(anchors(container)).toEqual(kept ? [href] : []);
    expect(editor.getMarkdown()).toContain("the text");
  });
});

describe("images in notes", () => {
  const store = config.objectStoreHost;
  it.each([
    [`https://${store}/blobs/a.png`, true],
    [`https://eu.${store}/blobs/a.png`, true],
    [`https://cdn.${config.webDomain}/i/a.png`, true],
    [new URL("images/a.png", config.apiBase).href, true],
    [`http://${store}/blobs/a.png`, false],
    [`https://${store}.tracker.test/a.png`, false],
    [`https://not${config.webDomain}/a.png`, false],
    [`https://user:secret@${store}/a.png`, false],
    ["https://tracker.test/pixel.png", false],
    ["data:image/png;base64,iVBORw0KGgo=", false],
    ["blob:https://tracker.test/1234", false],
    ["//tracker.test/pixel.png", false],
  ])("%s is shown: %s", (src, shown) => {
    expect(isAllowedImageSource(src)).toBe(shown);

    const { editor, container } = editorWith(`<p>before <img src="${src}" alt="pic"> after</p>`);
    expect(imageSources(container)).toEqual(shown ? [src] : []);

    editor.importMarkdown(`a ![pic](${src}) b`);
    expect(imageSources(container)).toEqual(shown ? [src] : []);

    // Typed out as markdown, it becomes an image only when allowed.
    editor.clear();
    editor.focus();
    type(editor, `![pic](${src})`);
    expect(imageSources(container)).toEqual(shown ? [src] : []);
  });

  it("draws an upload placeholder's preview only from a local object address", () => {
    const { container } = editorWith(
      '<div data-image-upload-placeholder="true" id="p1" previewurl="https://tracker.test/preview.png"></div>' +
        '<div data-image-upload-placeholder="true" id="p2" previewurl="blob:app://localhost/5c1e"></div>',
    );
    expect(imageSources(container)).toEqual(["blob:app://localhost/5c1e"]);
  });
});
