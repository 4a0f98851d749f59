import { defineConfig } from "vitest/config";


// The build output is embedded in the executable; the bridge serves it at its
// own origin, so every reference stays absolute under "/assets/".
export default defineConfig({
  base: "/",
  build: {
    outDir: process.env.VELMORA_UI_OUT ?? "dist",
    emptyOutDir: true,
    target: "es2022",
    // Inline scripts would need hashes of their own; everything is a file.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
    // The app serves these files itself over loopback and the large ones
    // (the diagram renderer's) load only when a diagram is shown, so a big
    // chunk costs no download: warn only well above the largest today.
    chunkSizeWarningLimit: 1500,
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
  },
});
