import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/plus-jakarta-sans/600.css";
import "@fontsource/plus-jakarta-sans/700.css";
import "@fontsource/plus-jakarta-sans/800.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/jetbrains-mono/600.css";
import "./style.css";

// The native host injects this at document start; in a plain browser it is absent.
interface CorvaneHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __corvane_host?: CorvaneHost;
  }
  // The native build passes its version in; a standalone build has none.
  interface ImportMetaEnv {
    readonly VITE_CORVANE_VERSION?: string;
  }
}

const PRODUCT_NAME = "Corvane";
// Shown when no host answers (a plain browser, a refused call).
const STATIC_VERSION = import.meta.env.VITE_CORVANE_VERSION || "0.0.0-dev";

async function runningVersion(): Promise<string> {
  const host = window.__corvane_host;
  if (!host) return STATIC_VERSION;
  try {
    const metadata = await host.invoke("get_app_metadata", {});
    if (typeof metadata === "object" && metadata !== null) {
      const version = (metadata as { version?: unknown }).version;
      if (typeof version === "string" && version !== "") return version;
    }
  } catch {
    // A refused or failed call still leaves the page usable.
  }
  return STATIC_VERSION;
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className: string,
  text: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  node.textContent = text;
  return node;
}

async function render(root: HTMLElement): Promise<void> {
  const version = await runningVersion();

  const card = document.createElement("main");
  card.className = "card";
  card.append(
    element("h1", "brand", PRODUCT_NAME),
    element("p", "version", `Sürüm ${version}`),
  );
  root.replaceChildren(card);
  document.documentElement.dataset.ready = "1";
}

const root = document.getElementById("root");
if (root) void render(root);
