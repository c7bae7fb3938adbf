// The page side of the fake native hub: the same object the shell injects, with calls going
// to the hub through a binding and events coming back through `__murmurscopeDeliver`.
export const FAKE_BRIDGE_SCRIPT = `(() => {
  const hub = window.__murmurscopeHub;
  if (!hub) return;
  const handlers = new Map();
  let nextId = 1;
  const invoke = (cmd, args) =>
    hub({ cmd: String(cmd), args: args === undefined ? {} : args }).then((reply) => {
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  Object.defineProperty(window, "__MURMURSCOPE_BRIDGE__", {
    value: Object.freeze({
      invoke,
      listen(event, handler) {
        const id = nextId++;
        handlers.set(id, { event: String(event), handler });
        return id;
      },
      unlisten(event, id) {
        handlers.delete(id);
      },
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        invoke("plugin:event|emit_to", { target, event, payload: payload === undefined ? null : payload }),
      os: Object.freeze({ platform: "linux", os_type: "linux", version: "12", family: "unix", arch: "x86_64" }),
    }),
  });
  window.__murmurscopeDeliver = (event, payload) => {
    for (const [id, entry] of [...handlers]) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  window.__murmurscopeListens = (event) => [...handlers.values()].some((entry) => entry.event === event);
  window.__murmurscopeListenerCount = (event) => [...handlers.values()].filter((entry) => entry.event === event).length;
})();`;
