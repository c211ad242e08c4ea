// ESLint for the front end, its tests and tools. Beside the recommended
// rules it holds the front end's layers: a folder of ui/js may import only
// its own modules and those of the folders listed for it, so the layers
// below never reach the features above them, and no import cycle passes.
import js from '@eslint/js';
import globals from 'globals';
import importPlugin from 'eslint-plugin-import';
import eventNames from './ui/lint/event-names.mjs';
import eventUse from './ui/lint/event-use.mjs';

const talvo = { rules: { ...eventNames.rules, ...eventUse.rules } };

// From the bottom up; a folder builds on the folders it lists. Features not
// listed here (the views' folders) may import every layer below and one
// another, as long as no cycle forms.
const kLayers = {
  events: [],
  i18n: ['events'],
  core: ['events', 'i18n'],
  config: ['events', 'i18n', 'core'],
  maps: ['events', 'i18n', 'core', 'config'],
  charts: ['events', 'i18n', 'core', 'config'],
  shell: ['events', 'i18n', 'core', 'config'],
  components: ['events', 'i18n', 'core', 'config', 'charts', 'shell'],
};
const kFolders = [
  'alerts',
  'charts',
  'components',
  'config',
  'core',
  'debug',
  'devices',
  'events',
  'glance',
  'i18n',
  'live',
  'location',
  'maps',
  'notifications',
  'obstruction',
  'ping',
  'reports',
  'router',
  'session',
  'settings',
  'shell',
  'starlink',
  'telemetry',
  'tools',
  'translation',
  'weather',
];

function layerConfig(folder, below) {
  const forbidden = kFolders.filter((f) => f !== folder && !below.includes(f));
  return {
    files: [`ui/js/${folder}/**/*.js`],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: [...forbidden.map((f) => `**/${f}/*`), '**/main.js'],
              message: `ui/js/${folder}/ builds only on ${below.join(', ') || 'nothing'} (eslint.config.mjs).`,
            },
          ],
        },
      ],
    },
  };
}

export default [
  { ignores: ['build/**', 'build-*/**', 'node_modules/**', '**/node_modules/**', 'tests/fixtures/**', 'ui/dist/**'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    rules: {
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['ui/js/**/*.js'],
    languageOptions: {
      globals: globals.browser,
    },
    plugins: { import: importPlugin, talvo },
    settings: { 'import/resolver': { node: { extensions: ['.js', '.mjs', '.json'] } } },
    rules: {
      'import/no-cycle': ['error', { ignoreExternal: true }],
      'talvo/event-names': 'error',
      'talvo/event-use': 'error',
      // About a screen: a longer function is split, or says beside it why not.
      'max-lines-per-function': ['error', { max: 80, skipBlankLines: true, skipComments: true }],
    },
  },
  ...Object.entries(kLayers).map(([folder, below]) => layerConfig(folder, below)),
  {
    files: [
      'ui/*.mjs',
      'ui/lint/**',
      'src/**/*.mjs',
      'tests/**/*.mjs',
      'tests/**/*.js',
      'bench/**',
      'tools/**',
      'eslint.config.mjs',
    ],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
