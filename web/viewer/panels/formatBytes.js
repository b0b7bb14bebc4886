// Sizes in the units of the language table ("B,KB,MB,GB,TB"), one decimal from KB on.

export function formatBytes(bytes, unitsText) {
  const units = String(unitsText).split(',');
  let value = Number(bytes) || 0;
  let i = 0;
  while (value >= 1024 && i < units.length - 1) {
    value /= 1024;
    i += 1;
  }
  return i === 0 ? `${value} ${units[0]}` : `${value.toFixed(1)} ${units[i]}`;
}
