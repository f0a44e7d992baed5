// The page's meeting soak runs under vitest from frontend/ (its modules and dependencies):
//   cd frontend && npx vitest run --config ../bench/soak/vitest.soak.config.mjs
// No import of vitest here: this folder has no node_modules of its own.
import { fileURLToPath } from 'node:url';

export default {
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    environment: 'node',
    globals: true,
    include: ['bench/soak/meeting.soak.ts'],
    testTimeout: 40 * 60000,
    hookTimeout: 60000,
  },
};
