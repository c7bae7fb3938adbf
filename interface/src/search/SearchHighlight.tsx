// The text with every case-insensitive occurrence of the trimmed query marked.
function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function highlightParts(query: string, text: string | undefined | null): Array<{ text: string; match: boolean }> {
  const value = text ?? "";
  const needle = query.trim();
  if (needle === "" || value === "") return value === "" ? [] : [{ text: value, match: false }];
  return value
    .split(new RegExp(`(${escapeRegExp(needle)})`, "gi"))
    .filter((part) => part !== "")
    .map((part) => ({ text: part, match: part.toLowerCase() === needle.toLowerCase() }));
}

export function SearchHighlight({ query, text }: { query: string; text?: string | null }) {
  return (
    <span>
      {highlightParts(query, text).map((part, index) =>
        part.match ? (
          <mark key={index} className="search-highlight">
            {part.text}
          </mark>
        ) : (
          <span key={index}>{part.text}</span>
        ),
      )}
    </span>
  );
}
