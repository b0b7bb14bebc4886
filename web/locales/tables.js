// Every language table, compiled into the pages' scripts: code -> table (from locales/<code>.json).

const files = import.meta.glob('./*.json', { eager: true, import: 'default' });

export const tables = Object.fromEntries(
  Object.entries(files).map(([path, table]) => [path.replace(/^\.\//, '').replace(/\.json$/, ''), table]),
);
