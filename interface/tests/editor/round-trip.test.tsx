import { render } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it } from "vitest";
import { importableHtml, MurmEditor, type MurmEditorRef } from "../../src/components/MurmEditor";

/** Loads markdown into the real editor as the notes pane does; answers what it saves and holds. */
function load(markdown: string) {
  const ref = createRef<MurmEditorRef>();
  const view = render(<MurmEditor ref={ref} content={importableHtml(markdown)} />);
  const saved = ref.current!.getMarkdown();
  const document = ref.current!.getJSON();
  view.unmount();
  return { saved, document };
}

describe("notes through the editor and back", () => {
  // Every list form the editor can hold, and the forms other writers use for them.
  it.each([
    ["a task list", "- [x] done\n- [ ] todo", "- [x] done\n- [ ] todo"],
    ["a task list followed by a plain bullet", "- [x] done\n- plain", "- [x] done\n\n*   plain"],
    ["a task list and a plain bullet apart", "- [x] done\n\n- plain", "- [x] done\n\n*   plain"],
    ["a plain bullet followed by a task list", "- plain\n- [ ] todo", "*   plain\n    \n\n- [ ] todo"],
    ["a loose task list", "- [x] one\n\n- [ ] two", "- [x] one\n- [ ] two"],
    ["a task with nested tasks", "- [ ] parent\n  - [x] child\n- [ ] next", "- [ ] parent\n    \n    - [x] child\n- [ ] next"],
    ["a task with a nested bullet", "- [ ] parent\n  - plain child", "- [ ] parent\n    \n    *   plain child"],
    ["a task with a nested numbered list", "- [x] parent\n  1. first", "- [x] parent\n    \n    1.  first"],
    ["a bullet with nested tasks", "- plain\n  - [x] task", "*   plain\n    \n    - [x] task"],
    ["a numbered list with nested tasks", "1. one\n2. two\n   - [ ] task", "1.  one\n    \n2.  two\n    \n    - [ ] task"],
    ["a numbered list from three", "3. three\n4. four", "3.  three\n    \n4.  four"],
    ["a numbered task between numbered items", "1. first\n2. [x] second\n3. third", "1.  first\n    \n\n- [x] second\n\n3.  third"],
    ["a task with marks and a link", "- [x] **bold** _it_ `code` [site](https://example.test)", "- [x] **bold** _it_ `code` [site](https://example.test)"],
  ])("%s keeps every box, mark and line", (_name, markdown, expected) => {
    const first = load(markdown);
    expect(first.saved).toBe(expected);
    // What was saved loads into the same document, and saves the same text again.
    const again = load(first.saved);
    expect(again.document).toEqual(first.document);
    expect(again.saved).toBe(first.saved);
  });
});
