// The limits of the suite's waits, scaled for a slower build of the program: the sanitized one
// (a build configured with TLP_SANITIZE) runs several times slower than the dev build, so every
// wait for a condition allows it kWaitScale times as long. TLP_E2E_WAIT_SCALE sets the factor
// itself. Only limits are scaled; a test that watches for a while that something does not happen
// keeps its own time.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

// The build whose binaries run: the dev build, or the one TLP_BUILD_DIR names (relative to the
// checkout, e.g. build/asan for the sanitized program).
export const kBuildDir = resolve(import.meta.dirname, '../../..', process.env.TLP_BUILD_DIR || 'build/dev');

const kSanitizedScale = 3;

function sanitized() {
  try {
    return /^TLP_SANITIZE:\w+=\S/m.test(readFileSync(join(kBuildDir, 'CMakeCache.txt'), 'utf8'));
  } catch {
    return false;
  }
}

function waitScale() {
  const given = process.env.TLP_E2E_WAIT_SCALE;
  if (given === undefined || given === '') return sanitized() ? kSanitizedScale : 1;
  const factor = Number(given);
  if (!(factor >= 1)) throw new Error(`TLP_E2E_WAIT_SCALE must be a number of at least 1, not "${given}"`);
  return factor;
}

export const kWaitScale = waitScale();

// The limit of a wait that takes `ms` on the dev build.
export const scaled = (ms) => Math.round(ms * kWaitScale);
