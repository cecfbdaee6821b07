import { defineConfig } from 'vitest/config'

// The interface in Chromium on the real backend (`morvane-launcherctl serve`
// and the local service); the steps build on each other, so they run in
// order. scripts/suites/ui-backend runs it inside a private desktop session.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['real/flows.test.ts'],
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 120_000,
    hookTimeout: 120_000,
    reporters: ['verbose'],
  },
})
