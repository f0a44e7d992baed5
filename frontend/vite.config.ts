import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // Relative URLs: the built page is served from the shell's custom scheme, not a web root.
  base: './',
  build: {
    // QtWebEngine 6.4 is Chromium 102.
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    reportCompressedSize: true,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});
