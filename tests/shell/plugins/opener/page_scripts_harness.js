// Runs the opener's link-click script and the OS plugin's script in jsdom pages and checks what
// they do. Arguments: the jsdom module folder, the opener script, the OS script. Prints one
// line per failed case and exits 1 when any failed.
"use strict";
const fs = require("fs");
const { JSDOM } = require(process.argv[2]);
const openerScript = fs.readFileSync(process.argv[3], "utf8");
const osScript = fs.readFileSync(process.argv[4], "utf8");

let failures = 0;
function check(name, condition, detail) {
  if (!condition) {
    failures++;
    console.log(`FAIL ${name}${detail ? ": " + detail : ""}`);
  }
}

function page() {
  const dom = new JSDOM("<!doctype html><body></body>", {
    url: "http://localhost:1420/index.html",
    runScripts: "outside-only",
  });
  const calls = [];
  dom.window.__MURMURSCOPE_BRIDGE__ = {
    invoke(command, args) {
      calls.push([command, args]);
      return Promise.resolve(null);
    },
  };
  dom.window.eval(openerScript);
  return { dom, window: dom.window, document: dom.window.document, calls };
}

function click(target, init) {
  const event = new target.ownerDocument.defaultView.MouseEvent("click", {
    bubbles: true,
    cancelable: true,
    composed: true,
    button: 0,
    ...init,
  });
  target.dispatchEvent(event);
  return event;
}

function link(p, href, target) {
  const a = p.document.createElement("a");
  if (href !== null) a.setAttribute("href", href);
  if (target) a.setAttribute("target", target);
  a.textContent = "link";
  p.document.body.appendChild(a);
  return a;
}

const cases = [
  { name: "https with _blank", href: "https://help.murmurscope.com/a", target: "_blank", opens: true },
  { name: "http with Ctrl", href: "http://example.com/", init: { ctrlKey: true }, opens: true },
  { name: "https with Shift", href: "https://example.com/", init: { shiftKey: true }, opens: true },
  { name: "mailto with _blank", href: "mailto:support@murmurscope.com", target: "_blank", opens: true },
  { name: "tel with Ctrl", href: "tel:+15551234567", init: { ctrlKey: true }, opens: true },
  { name: "plain click", href: "https://example.com/", opens: false },
  { name: "same origin with _blank", href: "/settings", target: "_blank", opens: false },
  { name: "same origin with Ctrl", href: "http://localhost:1420/x", init: { ctrlKey: true }, opens: false },
  { name: "Meta held", href: "https://example.com/", target: "_blank", init: { metaKey: true }, opens: false },
  { name: "Alt held", href: "https://example.com/", target: "_blank", init: { altKey: true }, opens: false },
  { name: "right button", href: "https://example.com/", target: "_blank", init: { button: 2 }, opens: false },
  { name: "middle button", href: "https://example.com/", target: "_blank", init: { button: 1 }, opens: false },
  { name: "javascript:", href: "javascript:void(0)", target: "_blank", opens: false },
  { name: "file:", href: "file:///etc/passwd", target: "_blank", opens: false },
  { name: "custom scheme", href: "murmurscope://token?token=x", target: "_blank", opens: false },
  { name: "no href", href: null, target: "_blank", opens: false },
];

for (const c of cases) {
  const p = page();
  const a = link(p, c.href, c.target);
  const event = click(a, c.init || {});
  const invoked = p.calls.length === 1 && p.calls[0][0] === "plugin:opener|open_url";
  check(c.name, invoked === c.opens && event.defaultPrevented === c.opens,
        `calls ${JSON.stringify(p.calls)}, prevented ${event.defaultPrevented}`);
  if (c.opens && invoked) check(c.name + " url", p.calls[0][1].url === a.href, JSON.stringify(p.calls[0][1]));
}

{
  const p = page();
  const a = link(p, "https://example.com/", "_blank");
  const span = p.document.createElement("span");
  a.appendChild(span);
  click(span, {});
  check("click inside an anchor", p.calls.length === 1);
}
{
  const p = page();
  const host = p.document.createElement("div");
  p.document.body.appendChild(host);
  const root = host.attachShadow({ mode: "open" });
  const a = p.document.createElement("a");
  a.setAttribute("href", "https://example.com/shadow");
  a.setAttribute("target", "_blank");
  root.appendChild(a);
  const event = click(a, {});
  check("anchor in a shadow tree", p.calls.length === 1 && event.defaultPrevented);
}
{
  const p = page();
  const a = link(p, "https://example.com/", "_blank");
  a.addEventListener("click", (event) => event.preventDefault());
  click(a, {});
  check("cancelled by the page", p.calls.length === 0);
}
{
  const p = page();
  p.dom.window.eval(openerScript);  // added twice, acts once
  click(link(p, "https://example.com/", "_blank"), {});
  check("script added twice", p.calls.length === 1);
}
{
  const p = page();
  delete p.window.__MURMURSCOPE_BRIDGE__;
  const event = click(link(p, "https://example.com/", "_blank"), {});
  check("no bridge leaves the click alone", !event.defaultPrevented);
}

{
  const p = page();
  p.window.eval(osScript);
  const info = p.window.eval("window.__MURMURSCOPE_OS__");
  check("os global", info && info.os_type === "linux" && info.platform === "linux", JSON.stringify(info));
  check("os global frozen", p.window.Object.isFrozen(info));
  p.window.eval("try { window.__MURMURSCOPE_OS__ = {os_type: 'windows'}; } catch (e) {}");
  p.window.eval("try { window.__MURMURSCOPE_OS__.os_type = 'windows'; } catch (e) {}");
  check("os global read-only", p.window.eval("window.__MURMURSCOPE_OS__.os_type") === "linux");
  check("os on the bridge", p.window.__MURMURSCOPE_BRIDGE__.os === info);
}

process.exit(failures === 0 ? 0 : 1);
