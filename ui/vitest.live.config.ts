import { defineConfig } from "vitest/config";

// The UI's contract against the real back end (ctest ui.contract): one file,
// run alone, with the time a real app and a real chat need.
export default defineConfig({
  test: {
    include: ["tests/live/**/*.live.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
});
