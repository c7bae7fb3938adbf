/*
 * Builds the JavaScript that links a page to the native side by filling four markers in one fixed
 * template. In the finished script, invoke() packs a call and the secret into JSON text, posts it
 * and parses the reply, whose ok flag decides between resolving and rejecting. Events come the
 * other way: the dispatch function gets payload text and native listener ids, and parks up to 1000
 * deliveries whose ids no finished listen() has claimed yet. The script stops without defining
 * anything when a bridge already exists or the message handler is absent.
 */
#include "shell/gtk/bridge_script.h"

namespace murmurscope::shell::gtk {
namespace {

// Page built-ins are captured before any page script runs, so a page that replaces JSON,
// Promise or the message handler later cannot change what the bridge sends.
constexpr std::string_view kTemplate = R"js((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__MURMURSCOPE_BRIDGE__")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var secret = @SECRET@;
  var os = Object.freeze(@OS@);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var fromCharCode = String.fromCharCode;
  var toBase64 = window.btoa.bind(window);
  var consoleError = console.error.bind(console);

  function bytesOf(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  function base64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return toBase64(text);
  }

  function invoke(cmd, args) {
    var call = { secret: secret, cmd: String(cmd) };
    var bytes = bytesOf(args);
    if (bytes) {
      call.bytes = base64(bytes);
    } else {
      call.payload = args === undefined ? {} : args;
    }
    var text;
    try {
      text = stringify(call);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then(
      function (answer) {
        var reply = parse(answer);
        if (reply.ok) return reply.value;
        throw reply.value;
      },
      function (error) {
        throw error && error.message !== undefined ? error.message : error;
      }
    );
  }

  // Listener ids are the page's own and given at once; the native id arrives with the answer to
  // "listen". Events for a native id whose answer is still on its way wait for it.
  var listeners = new Map();
  var byNative = new Map();
  var early = new Map();
  var earlyCount = 0;
  var nextId = 1;

  function deliver(entry, event, payload) {
    try {
      entry.handler({ event: event, id: entry.id, payload: payload });
    } catch (error) {
      consoleError(error);
    }
  }

  function listen(event, handler) {
    var entry = { id: nextId++, event: String(event), handler: handler, nativeId: null, active: true };
    listeners.set(entry.id, entry);
    invoke("plugin:event|listen", { event: entry.event }).then(
      function (nativeId) {
        var waiting = early.get(nativeId) || [];
        early.delete(nativeId);
        earlyCount -= waiting.length;
        if (!entry.active) {
          invoke("plugin:event|unlisten", { event: entry.event, eventId: nativeId }).catch(function () {});
          return;
        }
        entry.nativeId = nativeId;
        byNative.set(nativeId, entry);
        waiting.forEach(function (item) { deliver(entry, item.event, item.payload); });
      },
      function (error) {
        listeners.delete(entry.id);
        consoleError("Cannot listen to " + entry.event + ":", error);
      }
    );
    return entry.id;
  }

  function unlisten(event, id) {
    var entry = listeners.get(id);
    if (!entry || entry.event !== String(event)) return;
    entry.active = false;
    listeners.delete(id);
    if (entry.nativeId !== null) {
      byNative.delete(entry.nativeId);
      invoke("plugin:event|unlisten", { event: entry.event, eventId: entry.nativeId }).catch(function () {});
    }
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", {
      target: target, event: event, payload: payload === undefined ? null : payload
    });
  }

  function dispatch(event, payloadText, nativeIds) {
    var payload = null;
    try {
      payload = parse(payloadText);
    } catch (error) {
      consoleError(error);
    }
    nativeIds.forEach(function (nativeId) {
      var entry = byNative.get(nativeId);
      if (entry) {
        if (entry.active) deliver(entry, event, payload);
        return;
      }
      if (earlyCount >= 1000) return;
      if (!early.has(nativeId)) early.set(nativeId, []);
      early.get(nativeId).push({ event: event, payload: payload });
      earlyCount += 1;
    });
  }

  window.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || event.detail > 1 || !target || !target.hasAttribute) return;
    if (!target.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    invoke("plugin:window|start_dragging", {}).catch(function () {});
  });

  var bridge = Object.freeze({
    invoke: invoke, listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo, os: os
  });
  Object.defineProperty(window, "__MURMURSCOPE_BRIDGE__", {
    value: bridge, writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, "@DISPATCH@", {
    value: dispatch, writable: false, configurable: false, enumerable: false
  });
})();
)js";

// Replaces every occurrence of marker in place. The marker must not be empty: an empty one is
// found at every position, so the loop would never end.
void replace_all(std::string& text, std::string_view marker, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains its own marker is not
  // expanded again. With a marker found at 10 and a value of 2 characters, the next search starts
  // at 12.
  for (auto at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    // This shifts the rest of the text, which is why the loop steps on by the length of the value
    // and not by that of the marker.
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

// The order of the replacements matters little for fixed names, but each one scans the whole text,
// including values put in before it. The returned text carries the secret as a readable literal.
std::string bridge_script(std::string_view secret, const nlohmann::json& os_info) {
  // A copy, because the template is a shared constant and each call fills in its own values.
  std::string script(kTemplate);
  // ASCII-only JSON is a valid JavaScript literal (no U+2028/U+2029 surprises).
  replace_all(script, "@SECRET@", nlohmann::json(std::string(secret)).dump(-1, ' ', true));
  // Unlike the secret, whose dump throws on invalid UTF-8, the system details have bad bytes
  // replaced with U+FFFD, so an odd host string cannot stop the page from getting its bridge.
  replace_all(script, "@OS@",
              os_info.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  // This marker and the next stand inside quotes in the template, so the names go in raw, without
  // JSON quoting. They must therefore hold no quote, backslash or line break.
  replace_all(script, "@HANDLER@", kMessageHandlerName);
  // The native side has to call the function under this same constant; a name written out
  // separately could drift from the property defined here.
  replace_all(script, "@DISPATCH@", kDispatchFunction);
  return script;
}

}  // namespace murmurscope::shell::gtk
