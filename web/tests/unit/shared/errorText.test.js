import { expect, test } from 'vitest';
import { errorText } from '../../../shared/errorText.js';

test.each([
  ['a bridge rejection (text)', 'Aucun fichier', 'Aucun fichier'],
  ['an Error', new Error('refusé'), 'refusé'],
  ['an object with a message', { message: 'délai dépassé' }, 'délai dépassé'],
  ['anything else', 42, '42'],
  ['nothing', undefined, 'undefined'],
])('%s', (_, error, want) => {
  expect(errorText(error)).toBe(want);
});
