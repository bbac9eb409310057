// Runs in the host's isolated world: passes the page's calls to the native handler
// together with what this world sees of the calling frame, and hands the answers back.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const native = handlers && handlers.corvane;
  if (!native) return;

  const answer = (id, text) =>
    window.dispatchEvent(new CustomEvent("corvane:answer", { detail: JSON.stringify({ id, ...JSON.parse(text) }) }));

  window.addEventListener("corvane:request", (event) => {
    if (typeof event.detail !== "string") return;
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    // Events are delivered to the top-level page only; a frame's listener would
    // share its callback numbers with the page's.
    if (window !== window.top && message.command === "host:event|listen") {
      answer(message.id, JSON.stringify({ ok: false, error: "event listeners belong to the top-level page" }));
      return;
    }
    const call = {
      command: String(message.command),
      url: String(location.href),
      origin: String(self.origin),
    };
    if (typeof message.bytes === "string") call.bytes = message.bytes;
    else call.payload = typeof message.payload === "string" ? message.payload : "{}";
    native.postMessage(call).then(
      (reply) => answer(message.id, String(reply)),
      (error) => answer(message.id, JSON.stringify({ ok: false, error: String(error && error.message ? error.message : error) })),
    );
  });
})();
