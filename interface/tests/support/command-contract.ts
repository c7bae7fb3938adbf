// Both sides of the application's commands as signatures, "name(key, key?)" (a "?" key may be
// left out or null): the wrappers of shell/commands.ts as the type checker sees them, and the
// native dispatcher's table (src/main/invoke_handler.cpp) with the page arguments each command
// reads.
import { readFile } from "node:fs/promises";
import { resolve } from "node:path";
import ts from "typescript";

const COMMANDS_TS = resolve(import.meta.dirname, "../../src/shell/commands.ts");
const DISPATCHER = resolve(import.meta.dirname, "../../../src/main/invoke_handler.cpp");

function signature(name: string, keys: Array<[string, boolean]>): string {
  const sorted = [...keys].sort(([a], [b]) => a.localeCompare(b));
  return `${name}(${sorted.map(([key, optional]) => key + (optional ? "?" : "")).join(", ")})`;
}

function invokedCommand(node: ts.Node): string | undefined {
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === "invoke") {
    const [first] = node.arguments;
    if (first && ts.isStringLiteral(first)) return first.text;
  }
  return ts.forEachChild(node, invokedCommand);
}

/** Each wrapper's command with the keys of its argument object, but for the `unread` keys that
 * the page sends and the native side does not read (each of them must still be sent). */
export function wrapperSignatures(unread: Record<string, string[]> = {}): string[] {
  // Only the wrappers' own types are read: without the standard library the program is small.
  const program = ts.createProgram([COMMANDS_TS], {
    strict: true,
    noEmit: true,
    noLib: true,
    types: [],
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    module: ts.ModuleKind.ESNext,
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(COMMANDS_TS);
  if (!source) throw new Error(`cannot read ${COMMANDS_TS}`);
  const signatures: string[] = [];
  for (const statement of source.statements) {
    if (!ts.isFunctionDeclaration(statement) || !statement.body) continue;
    const command = invokedCommand(statement.body);
    if (!command) throw new Error(`${statement.name?.text} calls no command by its name`);
    const keys: Array<[string, boolean]> = [];
    const [parameter] = statement.parameters;
    if (parameter) {
      const type = checker.getNonNullableType(checker.getTypeAtLocation(parameter));
      for (const property of checker.getPropertiesOfType(type)) {
        const value = checker.getTypeOfSymbolAtLocation(property, parameter);
        const nullable = value.isUnion() && value.types.some((member) => member.flags & (ts.TypeFlags.Null | ts.TypeFlags.Undefined));
        keys.push([property.name, (property.flags & ts.SymbolFlags.Optional) !== 0 || nullable]);
      }
    }
    for (const key of unread[command] ?? []) {
      if (!keys.some(([sent]) => sent === key)) throw new Error(`${command} no longer sends "${key}"`);
    }
    signatures.push(signature(command, keys.filter(([key]) => !unread[command]?.includes(key))));
  }
  return signatures.sort();
}

// A definition starts at the line's first column and its body ends at the first "}" there.
function functionBody(source: string, name: string): string | undefined {
  const start = new RegExp(String.raw`\n(?=\S)[^\n]*\b${name}\([^)]*\)\s*\{`).exec(source);
  if (!start) return undefined;
  const from = start.index + start[0].length;
  return source.slice(from, source.indexOf("\n}", from));
}

const READER = /\.(optional_value|optional_string|value|string|boolean|object)\((\w+|"[^"]+")/g;

// The page arguments a function reads, with those of the helpers of this file it hands the call.
function readKeys(source: string, name: string, seen: Set<string>): Array<[string, boolean]> {
  const body = functionBody(source, name);
  if (body === undefined) throw new Error(`no definition of ${name} in ${DISPATCHER}`);
  seen.add(name);
  const keys: Array<[string, boolean]> = [];
  for (const [, reader, key] of body.matchAll(READER)) {
    const optional = reader.startsWith("optional_");
    if (key.startsWith('"')) {
      keys.push([key.slice(1, -1), optional]);
      continue;
    }
    const constant = new RegExp(String.raw`constexpr std::string_view ${key} = "([^"]+)"`).exec(body);
    // A loop over pairs of a key and its field: for (auto [key, field] : {std::pair{"a", …}, …}).
    const loop = new RegExp(String.raw`for \(auto \[${key},[^\]]*\]\s*:\s*\{([\s\S]*?)\}\)`).exec(body);
    if (constant) keys.push([constant[1], optional]);
    else if (loop) for (const [, looped] of loop[1].matchAll(/std::pair\{"([^"]+)"/g)) keys.push([looped, optional]);
    else throw new Error(`${name} reads the argument ${key}, whose key this test cannot tell`);
  }
  for (const [, helper] of body.matchAll(/\b(\w+)\((?:call|invoke)\)/g)) {
    if (!seen.has(helper) && functionBody(source, helper) !== undefined) keys.push(...readKeys(source, helper, seen));
  }
  return keys;
}

/** Each command of the dispatcher's table with the keys its function reads. */
export async function nativeSignatures(): Promise<string[]> {
  const source = await readFile(DISPATCHER, "utf8");
  const table = [...source.matchAll(/Command\{"([a-z_]+)",\s*&(\w+)/g)];
  if (table.length === 0) throw new Error(`no command table in ${DISPATCHER}`);
  return table.map(([, command, run]) => signature(command, readKeys(source, run, new Set()))).sort();
}
