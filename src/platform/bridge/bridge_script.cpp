#include "platform/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace pelko::bridge {
namespace {

// Every call is one JSON text posted to the "pelko" handler; the reply is JSON text. WebKit rejects with
// an Error object, so the failure text is handed on as the plain string the page matches.
constexpr std::string_view script = R"JS((() => {
  "use strict";
  if (window !== window.top || window.__PELKO__) return;
  const channel = window.webkit.messageHandlers.pelko;
  const post = (message) =>
    channel.postMessage(JSON.stringify(message)).then(
      (reply) => JSON.parse(reply),
      (error) => { throw (error && typeof error.message === "string") ? error.message : String(error); });
  const op = (name, args = {}) => post({ op: name, args });
  const listeners = new Map();
  let nextId = 1;
  const dispatch = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try { handler({ event, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const listen = (name, handler) => {
    const event = String(name);
    return op("event.listen", { event }).then(() => {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        const handlers = listeners.get(event);
        if (handlers) handlers.delete(id);
        return op("event.unlisten", { event }).catch(() => {});
      };
    });
  };
  const bridge = {
    core: { invoke: (cmd, args = {}) => post({ cmd: String(cmd), args }) },
    event: { listen },
    app: { getVersion: () => op("app.version"), getName: () => op("app.name") },
    window: {
      close: () => op("window.close"),
      minimize: () => op("window.minimize"),
      startDragging: () => op("window.startDragging"),
      setProgressBar: (state = {}) => op("window.setProgressBar", state),
    },
    opener: { openUrl: (url) => op("opener.openUrl", { url: String(url) }) },
  };
  for (const part of Object.values(bridge)) Object.freeze(part);
  Object.defineProperty(bridge, Symbol.for("pelko.event"), { value: dispatch });
  Object.defineProperty(window, "__PELKO__", { value: Object.freeze(bridge), enumerable: true });
})();
)JS";

std::string js_literal(const nlohmann::ordered_json& value) {
  // ASCII-only JSON is a valid JavaScript literal; bad UTF-8 is replaced rather than thrown.
  return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string_view bridge_script() { return script; }

std::string event_script(std::string_view event, const nlohmann::ordered_json& payload) {
  return "(b => b && b[Symbol.for(\"pelko.event\")](" + js_literal(std::string(event)) + ", " +
         js_literal(payload) + "))(window.__PELKO__);";
}

}  // namespace pelko::bridge
