import { defineConfig } from 'vitest/config'

// The launcher's own window under WebKitWebDriver; one window at a time, the
// steps in order (each builds on the one before). scripts/suites/window runs it.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['real/window.test.ts'],
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 120_000,
    hookTimeout: 120_000,
    reporters: ['verbose'],
  },
})
