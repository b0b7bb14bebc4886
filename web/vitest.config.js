import { defineConfig } from 'vitest/config';
import { jsxSettings } from './vite.config.js';

export default defineConfig({
  esbuild: jsxSettings,
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          include: ['tests/unit/**/*.test.{js,jsx}'],
          environment: 'jsdom',
          // Their waits run on simulated time: the limit bounds only their own work (rendering,
          // encoding), which a loaded machine stretches several times over.
          testTimeout: 30000,
        },
      },
      {
        extends: true,
        test: {
          name: 'pages',
          include: ['tests/pages/**/*.test.js'],
          environment: 'node',
          globalSetup: ['tests/pages/buildPages.js'],
          testTimeout: 30000,
          hookTimeout: 60000,
        },
      },
    ],
  },
});
