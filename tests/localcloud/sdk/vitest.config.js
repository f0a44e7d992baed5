import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/**/*.test.js'],
    testTimeout: 30000,
    hookTimeout: 30000,
    // Each file starts its own server; run them one after another on the shared machine.
    fileParallelism: false,
  },
});
