import { describe, expect, it } from "vitest";
import { htmlToMarkdown, importableHtml, markdownToHtml } from "../../src/components/MurmEditor/markdown";
import { buildImageMetadata, deriveAltText } from "../../src/components/MurmEditor/image-files";

describe("markdown and HTML", () => {
  it.each([
    ["# Title", "Title\n====="],
    ["## Part", "Part\n----"],
    ["### Small", "### Small"],
    ["- one\n- two", "*   one\n*   two"],
    ["*it* and **bold**", "_it_ and **bold**"],
    ["[site](https://example.test)", "[site](https://example.test)"],
    ["---", "* * *"],
    ["```\ncode\n```", "    code"],
  ])("%j comes back as %j", (markdown, expected) => {
    expect(htmlToMarkdown(markdownToHtml(markdown))).toBe(expected);
  });

  it("keeps task items and their checked state through import and export", () => {
    const html = importableHtml("- [x] done\n- [ ] todo\n\nafter");
    const list = new DOMParser().parseFromString(html, "text/html").querySelector("ul")!;
    expect(list.getAttribute("data-type")).toBe("taskList");
    expect([...list.children].map((li) => [li.getAttribute("data-type"), li.getAttribute("data-checked"), li.querySelector("input")])).toEqual([
      ["taskItem", "true", null],
      ["taskItem", "false", null],
    ]);
    expect(htmlToMarkdown(html)).toBe("- [x] done\n- [ ] todo\n\nafter");
  });

  it("shows raw HTML in markdown as text, never as markup", () => {
    const html = markdownToHtml('<img src=x onerror="alert(1)">\n\n<script>bad()</script>');
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelector("img, script")).toBeNull();
    expect(doc.body.textContent).toContain("<script>bad()</script>");
  });

  it("gives an empty text for an empty document and drops upload placeholders", () => {
    expect(htmlToMarkdown("<p></p>")).toBe("");
    expect(htmlToMarkdown('<p>a</p><div data-image-upload-placeholder="true" id="p"></div><p>b</p>')).toBe("a\n\nb");
  });
});

describe("image files", () => {
  it.each([
    ["scan", "image/png", { filename: "scan.png", contentType: "image/png" }],
    ["Photo.JPG", "", { filename: "Photo.jpg", contentType: "image/jpeg" }],
    ["shot.final.webp", "image/webp", { filename: "shot.final.webp", contentType: "image/webp" }],
    ["pasted", "image/jpeg", { filename: "pasted.jpeg", contentType: "image/jpeg" }],
    ["picture.bmp", "image/bmp", undefined],
    ["notes.txt", "text/plain", undefined],
  ])("%s (%s) is %o", (name, hint, expected) => {
    const metadata = buildImageMetadata(name, hint);
    expect(metadata && { filename: metadata.filename, contentType: metadata.contentType }).toEqual(expected);
  });

  it("names a nameless image with a new id", () => {
    expect(buildImageMetadata("  ", "image/gif")!.filename).toMatch(/^image-[0-9a-f-]{36}\.gif$/);
  });

  it.each([
    ["my_holiday--photo.png", "my holiday photo"],
    ["plain", "plain"],
    [".png", "image"],
  ])("alt text of %s is %s", (name, alt) => expect(deriveAltText(name)).toBe(alt));
});
