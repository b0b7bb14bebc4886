// Every language table, compiled into the pages' scripts: code -> table (from locales/<code>.json).
// The folder's other JSON file, the list of texts rightly equal to the English ones, serves the
// translation checks only and stays out of the pages.

const files = import.meta.glob(['./*.json', '!./same-as-english.json'], { eager: true, import: 'default' });

export const tables = Object.fromEntries(
  Object.entries(files).map(([path, table]) => [path.replace(/^\.\//, '').replace(/\.json$/, ''), table]),
);
