import { describe, expect, test } from 'vitest';
import {
  BOTH_WAYS, HID_MESSAGES, REPLAYED_TYPES, TO_HOST, TO_VIEWER, readHidMessage, sentHidEntry,
} from '../../../shared/hidMessages.js';

const input = { type: 'hid', kind: 'mouse_move', x: 3, y: 4 };

// Every type of the catalogue: its direction; for what the host receives, a valid message with
// the fields its handler gets, then messages that are dropped.
const kCases = {
  view_only: [TO_HOST, [{ on: true }, { on: true }], [{}, { on: 'true' }, { on: 1 }]],
  perm_level: [TO_HOST, [{ level: 'no_files_clipboard' }, { level: 'no_files_clipboard' }], [{}, { level: 'files' }]],
  mic_state: [TO_HOST, [{ on: false }, { on: false }], [{ on: null }]],
  quality_hud: [TO_HOST, [{ on: true }, { on: true }], [{ on: 'yes' }]],
  quality_manual: [TO_HOST, [{ level: 'low' }, { level: 'low' }], [{ level: 'ultra' }, {}]],
  watermark: [TO_HOST, [{ required: true, identity: 'ana@x' }, { identity: 'ana@x' }], []],
  hid: [TO_HOST, [input, input], []],
  reboot: [TO_HOST, [{ safeMode: true }, { safeMode: true }], [{}, { safeMode: 'true' }]],
  list_displays: [TO_HOST, [{ extra: 1 }, {}], []],
  select_display: [TO_HOST, [{ displayId: 2 }, { displayId: 2 }], [{ displayId: '2' }, {}]],
  collect_telemetry: [TO_HOST, [{ requestId: 'r' }, { requestId: 'r' }], [{}, { requestId: 7 }]],
  collect_inventory: [TO_HOST, [{ requestId: 'r' }, { requestId: 'r' }], [{ requestId: null }]],
  run_approved_script: [TO_HOST, [{ requestId: 'r', script: 'id' }, { requestId: 'r', shell: '', script: 'id' }], [{ script: 'id' }]],
  install_app: [
    TO_HOST,
    [{ requestId: 'r', source: 'winget', packageId: 'p', extra: 1 },
      { requestId: 'r', source: 'winget', packageId: 'p', sha256: undefined, mode: undefined }],
    [{ source: 'winget' }],
  ],
  live_stats: [TO_HOST, [{ on: true }, { on: true }], [{ on: 0 }]],
  chat: [BOTH_WAYS, [{ text: 'bonjour' }, { text: 'bonjour' }], [{}]],
  clipboard: [BOTH_WAYS, [{ text: '' }, { text: '' }], [{}]],
  black_screen: [BOTH_WAYS, [{ on: false, error: 'x' }, { on: false }], [{ on: 'off' }]],
  host_version: [TO_VIEWER],
  screen_info: [TO_VIEWER],
  secure_active: [TO_VIEWER],
  input_secure: [TO_VIEWER],
  text_focus: [TO_VIEWER],
  displays: [TO_VIEWER],
  posture_state: [TO_VIEWER],
  reboot_capable: [TO_VIEWER],
  host_auto_login: [TO_VIEWER],
  session_locked: [TO_VIEWER],
  session_ended_by_host: [TO_VIEWER],
  jit_warning: [TO_VIEWER],
  jit_expired: [TO_VIEWER],
  live_stats_snapshot: [TO_VIEWER],
  quality_snapshot: [TO_VIEWER],
  telemetry_result: [TO_VIEWER],
  inventory_report: [TO_VIEWER],
  run_script_result: [TO_VIEWER],
  install_app_result: [TO_VIEWER],
  approve_uac_result: [TO_VIEWER],
};

describe('the "hid" catalogue', () => {
  test('every type of the catalogue has its case here', () => {
    expect(Object.keys(kCases).sort()).toEqual(Object.keys(HID_MESSAGES).sort());
  });

  test.each(Object.entries(kCases))('%s', (type, [direction, valid, invalid = []]) => {
    expect(HID_MESSAGES[type].direction).toBe(direction);
    if (direction === TO_VIEWER) {
      expect(sentHidEntry(type)).toBe(HID_MESSAGES[type]);
      expect(readHidMessage({ type })).toBeNull();
      return;
    }
    const [members, fields] = valid;
    expect(readHidMessage({ type, ...members })).toEqual({ type, entry: HID_MESSAGES[type], fields });
    for (const bad of invalid) expect(readHidMessage({ type, ...bad })).toBeNull();
    if (direction === TO_HOST) expect(() => sentHidEntry(type)).toThrow(`"${type}" n'est pas un message de l'hôte sur "hid"`);
    else expect(sentHidEntry(type)).toBe(HID_MESSAGES[type]);
  });

  test.each([
    ['no type', {}],
    ['a type that is no text', { type: 5 }],
    ['a type not in the catalogue', { type: 'teleport' }],
    ['a name of the object prototype', { type: 'toString' }],
  ])('a message with %s is dropped', (_, message) => {
    expect(readHidMessage(message)).toBeNull();
  });

  test('a watermark not required, or without a text identity, asks for none', () => {
    expect(readHidMessage({ type: 'watermark', required: false, identity: 'ana@x' }).fields).toEqual({ identity: null });
    expect(readHidMessage({ type: 'watermark', required: true, identity: 7 }).fields).toEqual({ identity: null });
  });

  test('requests name their answer; the replayed state comes in its order', () => {
    const answers = Object.entries(HID_MESSAGES).filter(([, e]) => e.answer).map(([type, e]) => [type, e.answer]);
    expect(answers).toEqual([
      ['hid', 'approve_uac_result'],
      ['collect_telemetry', 'telemetry_result'],
      ['collect_inventory', 'inventory_report'],
      ['run_approved_script', 'run_script_result'],
      ['install_app', 'install_app_result'],
    ]);
    for (const [, answer] of answers) expect(HID_MESSAGES[answer].direction).toBe(TO_VIEWER);
    expect(REPLAYED_TYPES).toEqual(['screen_info', 'secure_active', 'input_secure', 'text_focus', 'displays', 'black_screen']);
  });
});
