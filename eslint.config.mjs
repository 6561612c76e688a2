// Lint of the pages' scripts (docs/pages.md): undefined names are checked against the globals
// the browser gives and the globals that the pages loading a script publish; unused names and
// implicit globals are errors. Vendored libraries are not ours to lint.
import js from '@eslint/js';
import globals from 'globals';
import { pageGlobals } from './scripts/page-modules.mjs';

const readonly = (names) => Object.fromEntries([...names].map((n) => [n, 'readonly']));
const byFile = pageGlobals();
const rules = {
  'no-undef': ['error', { typeof: false }],
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
  'no-implicit-globals': 'error',
  // Defensive first values (`var raw = null; try { raw = … }`) are how these scripts read
  // storage and bytes; errors carry their Chinese message rather than a cause.
  'no-useless-assignment': 'off',
  'preserve-caught-error': 'off',
};
// A classic script's optional Node branch (module.exports, require) for the module tests.
const node = { module: 'readonly', require: 'readonly' };

export default [
  { ignores: ['web/vendor/**', '**/node_modules/**', 'build/**'] },
  {
    files: ['web/**/*.js', 'web-src/**/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser, ...node } },
    rules: { ...js.configs.recommended.rules, ...rules },
  },
  // Each page script sees what the pages that load it publish.
  ...Object.entries(byFile).map(([file, names]) => ({ files: [file], languageOptions: { globals: readonly(names) } })),
  // The page utilities are written into pages; their top-level names are the pages' globals.
  { files: ['web-src/util/*.js'], rules: { 'no-implicit-globals': 'off' } },
  // The collector: Node.js programs run by the service (CommonJS, modules as .mjs). A pattern
  // that matches nothing lints nothing, so the block waits for the folder.
  {
    files: ['collector/**/*.js', 'collector/**/*.cjs', 'collector/**/*.mjs'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2023, sourceType: 'commonjs', globals: { ...globals.node } },
    rules: { ...js.configs.recommended.rules, ...rules, 'no-implicit-globals': 'off' },
  },
  { files: ['collector/**/*.mjs'], languageOptions: { sourceType: 'module' } },
];
