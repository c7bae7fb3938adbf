// Images in notes: only from the maker's service addresses, its web domain and the cloud object
// store, where image uploads put them. An image from anywhere else (a chat stream's markdown, a
// pasted page) would let its host see when and where the notes are read.
import { mergeAttributes, nodeInputRule } from "@tiptap/core";
import Image, { inputRegex } from "@tiptap/extension-image";
import { config } from "../../config";

function originOf(address: string): string | null {
  try {
    return new URL(address).origin;
  } catch {
    return null;
  }
}

function isUnder(host: string, domain: string): boolean {
  const name = domain.trim().toLowerCase();
  return name !== "" && (host === name || host.endsWith(`.${name}`));
}

/** True for an image address notes may load. Read at each call: the settings can change at run time. */
export function isAllowedImageSource(src: string | null | undefined): boolean {
  if (!src) return false;
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return false;
  }
  if (url.username !== "" || url.password !== "") return false;
  const serviceOrigins = [config.apiBase, config.webSite, config.webAppUrl].map(originOf);
  if (serviceOrigins.includes(url.origin)) return true;
  if (url.protocol !== "https:") return false;
  return isUnder(url.hostname, config.objectStoreHost) || isUnder(url.hostname, config.webDomain);
}

/** The editor's image node: an image whose address is not allowed is never parsed, typed or drawn. */
export const NoteImage = Image.extend({
  parseHTML() {
    return [{ tag: "img[src]", getAttrs: (element) => (isAllowedImageSource((element as HTMLElement).getAttribute("src")) ? null : false) }];
  },
  renderHTML({ HTMLAttributes }) {
    const { src, ...rest } = HTMLAttributes as Record<string, unknown>;
    const shown = isAllowedImageSource(typeof src === "string" ? src : null) ? HTMLAttributes : rest;
    return ["img", mergeAttributes(this.options.HTMLAttributes, shown)];
  },
  addInputRules() {
    return [
      nodeInputRule({
        // The markdown form typed out ("![alt](src)") becomes an image only for an allowed address.
        find: (text) => {
          const match = inputRegex.exec(text);
          if (!match || !isAllowedImageSource(match[3])) return null;
          const [whole, typed, alt, src, title] = match;
          return { index: match.index + whole.lastIndexOf(typed), text: typed, data: { src, alt, title } };
        },
        type: this.type,
        getAttributes: (match) => match.data ?? {},
      }),
    ];
  },
});
