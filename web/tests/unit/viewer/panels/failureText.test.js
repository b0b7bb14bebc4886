import { beforeAll, expect, test } from 'vitest';
import i18n from '../../../../locales/i18n.js';
import '../../../../locales/tables.js';
import { TEXT as FILE_TEXT } from '../../../../shared/fileChannelEngine.js';
import { INSTALLER_TEXT } from '../../../../viewer/installerUpload.js';
import { REQUEST_TEXT } from '../../../../viewer/ViewerSessionClient.js';
import {
  INVENTORY_TIMEOUT_TEXT, INVENTORY_UNREADABLE_TEXT, TELEMETRY_TIMEOUT_TEXT, inventoryTooLargeText,
} from '../../../../viewer/panels/inventoryModel.js';
import { failureKey, failureText } from '../../../../viewer/panels/failureText.js';
import { JIT_REVOKED_TEXT, VIEW_ONLY_TEXT } from '../../../../shared/ProcMgrHostEngine.js';

beforeAll(() => i18n.changeLanguage('en'));

// Every failure the viewer's own layers word natively (in French), as it reaches a panel.
const native = [
  ...Object.entries(FILE_TEXT).filter(([name]) => name !== 'listSuperseded')
    .map(([name, text]) => [`file channel: ${name}`, typeof text === 'function' ? text(3, 10) : text]),
  ...Object.entries(INSTALLER_TEXT).map(([name, text]) => [`installer: ${name}`, text]),
  ...Object.entries(REQUEST_TEXT).map(([name, text]) => [`request: ${name}`, text]),
  ['inventory wait', INVENTORY_TIMEOUT_TEXT],
  ['system report wait', TELEMETRY_TIMEOUT_TEXT],
  ['inventory unreadable', INVENTORY_UNREADABLE_TEXT],
  // The device's refusals of process and service requests.
  ['procs: access window over', JIT_REVOKED_TEXT],
  ['procs: view-only', VIEW_ONLY_TEXT],
  ['end process: access window over', 'Accès JIT expiré — arrêt de processus suspendu.'],
  ['service list: no answer in time', 'Délai dépassé lors de la liste des services.'],
  ['service stop: protected', "Service protégé : dbus.service ne s'arrête pas à distance."],
  ['service restart: protected', "Service protégé : gdm.service ne redémarre pas à distance (la session de l'utilisateur se fermerait)."],
  ['service start type: protected', 'Service protégé : le type de démarrage de ssh.service ne se modifie pas à distance.'],
];

test.each(native)('%s is shown in the page language', (_name, text) => {
  const key = failureKey(new Error(text));
  expect(key).not.toBeNull();
  const en = i18n.getFixedT('en');
  const fr = i18n.getFixedT('fr');
  expect(i18n.exists(key, { lng: 'en' })).toBe(true);
  expect(failureText(en, text)).toBe(en(key));
  expect(failureText(en, text)).not.toBe(fr(key));
  expect(failureText(i18n.getFixedT('de'), new Error(text))).toBe(i18n.getFixedT('de')(key));
});

test('a text made with a count shows the count in the page language', () => {
  expect(failureKey(inventoryTooLargeText(12))).toBe('inventory.tooLarge');
  expect(failureText(i18n.getFixedT('en'), new Error(inventoryTooLargeText(1234567)))).toBe('Inventory too large: 1,234,567 characters over the limit.');
  expect(failureText(i18n.getFixedT('fr'), inventoryTooLargeText(1234567))).toBe(`Inventaire trop volumineux : ${(1234567).toLocaleString('fr')} caractères au-delà de la limite.`);
});

test("the services list's failure keeps its code as it came, in the page language", () => {
  expect(failureKey('Énumération des services échouée (code 2).')).toBe('procMgr.svcListFailed');
  expect(failureText(i18n.getFixedT('en'), new Error('Énumération des services échouée (code 10000).'))).toBe('Listing the services failed (code 10000).');
  expect(failureText(i18n.getFixedT('de'), 'Énumération des services échouée (code -5).')).toBe('Auflisten der Dienste fehlgeschlagen (Code -5).');
  expect(failureKey('Énumération des services échouée (code deux).')).toBeNull();
});

test('a text the viewer does not word itself is shown as it came; a superseded listing not at all', () => {
  const en = i18n.getFixedT('en');
  expect(failureText(en, 'Access is denied. (os error 5)')).toBe('Access is denied. (os error 5)');
  expect(failureText(en, new Error('disk full'))).toBe('disk full');
  expect(failureKey('Fichier incomplet : beaucoup reçus')).toBeNull();
  expect(failureText(en, new Error(FILE_TEXT.listSuperseded))).toBeNull();
});
