import { defineConfig } from 'vitest/config'

// Browser flows against the built page; each file drives one Chromium, and
// files must not run side by side on a two-core machine.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    reporters: ['verbose'],
  },
})
