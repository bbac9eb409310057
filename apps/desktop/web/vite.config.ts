import { defineConfig } from "vite";

// The host serves the build from the root of its own scheme; the dev server is
// the loopback address the native build settings name.
export default defineConfig({
  base: "/",
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
});
