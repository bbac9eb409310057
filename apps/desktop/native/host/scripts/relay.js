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
    // The host reads the name and the payload byte for byte, but its conversion stops
    // at a lone surrogate: those become U+FFFD here, so nothing is cut.
    const call = {
      command: String(message.command).toWellFormed(),
      url: String(location.href),
      origin: String(self.origin),
    };
    // Calls count as our own only inside our own frames all the way up.
    if (location.ancestorOrigins) call.ancestors = Array.from(location.ancestorOrigins, String);
    if (typeof message.bytes === "string") call.bytes = message.bytes.toWellFormed();
    else call.payload = (typeof message.payload === "string" ? message.payload : "{}").toWellFormed();
    native.postMessage(call).then(
      (reply) => answer(message.id, String(reply)),
      (error) => answer(message.id, JSON.stringify({ ok: false, error: String(error && error.message ? error.message : error) })),
    );
  });
})();
