// The page API of the Corvane host, injected at document start into our own pages.
// Calls go to the isolated world (relay.js) as DOM events carrying JSON text; only
// that world can reach the native handler.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__corvane_host")) return;

  // Captured before any page script runs, so the page cannot reroute them.
  const CustomEventCtor = window.CustomEvent;
  const dispatch = window.dispatchEvent.bind(window);
  const listen = window.addEventListener.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toBinary = String.fromCharCode;
  const base64 = window.btoa.bind(window);
  const PromiseCtor = Promise;
  const MapCtor = Map;

  const pending = new MapCtor();
  const handlers = new MapCtor();
  let nextCall = 1;
  let nextHandler = 1;

  listen("corvane:answer", (event) => {
    if (typeof event.detail !== "string") return;
    let answer;
    try {
      answer = parse(event.detail);
    } catch {
      return;
    }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (!answer.ok) {
      call.reject(answer.error);
      return;
    }
    try {
      call.resolve(parse(answer.value));
    } catch (error) {
      call.reject(String(error));
    }
  });

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function encodeBytes(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += toBinary(...bytes.subarray(i, i + 0x8000));
    return base64(text);
  }

  function invoke(command, args) {
    return new PromiseCtor((resolve, reject) => {
      const id = nextCall++;
      const message = { id, command: String(command) };
      const bytes = bytesOf(args);
      if (bytes) message.bytes = encodeBytes(bytes);
      else message.payload = stringify(args === undefined ? {} : args);
      pending.set(id, { resolve, reject });
      dispatch(new CustomEventCtor("corvane:request", { detail: stringify(message) }));
    });
  }

  function listenTo(event, handler) {
    const number = nextHandler++;
    handlers.set(number, handler);
    return invoke("host:event|listen", { event, target: { kind: "Any" }, handler: number }).then(
      (eventId) => () => {
        handlers.delete(number);
        return invoke("host:event|unlisten", { event, eventId });
      },
      (error) => {
        handlers.delete(number);
        throw error;
      },
    );
  }

  function emit(event, payload) {
    return invoke("host:event|emit", { event, payload });
  }

  // Called by the host for each delivered event, with the envelope as JSON text:
  // parsed, every key of the payload stays a property of its own ("__proto__" too).
  function deliver(number, text) {
    const handler = handlers.get(number);
    if (!handler || typeof text !== "string") return;
    let envelope;
    try {
      envelope = parse(text);
    } catch {
      return;
    }
    handler(envelope);
  }

  Object.defineProperty(window, "__corvane_host", {
    value: Object.freeze({ invoke, listen: listenTo, emit, __deliver: deliver }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
