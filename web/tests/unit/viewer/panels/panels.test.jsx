import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import i18n from '../../../../locales/i18n.js';
import '../../../../locales/tables.js';
import { ChannelHub } from '../../../../viewer/viewerChannels.js';
import { ProcessesPanel, serviceControls } from '../../../../viewer/panels/ProcessesPanel.jsx';
import { InventoryPanel } from '../../../../viewer/panels/InventoryPanel.jsx';
import { SessionSummaryPanel } from '../../../../viewer/panels/SessionSummaryPanel.jsx';
import { TERMINAL_ERROR_TEXT, TerminalChannel } from '../../../../viewer/panels/terminalChannel.js';
import { inventoryFileName, readInventoryReport } from '../../../../viewer/panels/inventoryModel.js';
import { FakeChannel } from '../../host/fakePeer.js';
import { createHidBus } from '../../../../viewer/panels/hidBus.js';

beforeAll(() => i18n.changeLanguage('en'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A connection client as far as the panels use it: its channel hub with open fake channels.
function fakeClient(labels = ['procs']) {
  const hub = new ChannelHub();
  const channels = {};
  for (const label of labels) {
    channels[label] = new FakeChannel(label);
    hub.adopt(channels[label]);
    channels[label].open();
  }
  return { hub, channels, localId: 'v-tech-1' };
}

describe('processes panel', () => {
  test('asks for the list on opening and every 5 s, joins fragments, and confirms before ending a process', async () => {
    vi.useFakeTimers();
    const client = fakeClient();
    const procs = client.channels.procs;
    render(<ProcessesPanel client={client} />);
    expect(procs.messages()).toEqual([{ t: 'list_procs' }]);
    act(() => vi.advanceTimersByTime(5000));
    expect(procs.messages()).toHaveLength(2);
    const whole = JSON.stringify({ t: 'procs', list: [{ pid: 42, name: 'tessaline-fieldassist', mem: 1048576, cpu: 1.5 }] });
    act(() => {
      procs.receive(JSON.stringify({ t: 'frag', seq: 0, total: 2, data: whole.slice(0, 20) }));
      procs.receive(JSON.stringify({ t: 'frag', seq: 1, total: 2, data: whole.slice(20) }));
    });
    expect(screen.getByText('tessaline-fieldassist')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'End' }));
    expect(procs.messages()).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(procs.messages().at(-1)).toEqual({ t: 'kill', pid: 42, viewerId: 'v-tech-1' });
    act(() => procs.receive(JSON.stringify({ t: 'error', for: 'kill', msg: 'Observation seule : action refusée par l’hôte.' })));
    expect(screen.getByRole('alert').textContent).toBe(`The process could not be ended: ${i18n.t('viewOnly.banner')}`);
    act(() => procs.receive(JSON.stringify({ t: 'ok', for: 'kill', target: '42' })));
    expect(procs.messages().at(-1)).toEqual({ t: 'list_procs' });
  });

  test("the services tab: one state at a time, the device's failure in the page language, each tab its own", async () => {
    const client = fakeClient();
    const procs = client.channels.procs;
    const { container } = render(<ProcessesPanel client={client} />);
    const states = () => [...container.querySelectorAll('.procs-panel > p')].map((p) => p.textContent);
    expect(states()).toEqual(['Loading…']);
    fireEvent.click(screen.getByRole('tab', { name: 'Services' }));
    expect(procs.messages().at(-1)).toEqual({ t: 'list_svcs' });
    act(() => procs.receive(JSON.stringify({ t: 'error', for: 'list_svcs', msg: 'Délai dépassé lors de la liste des services.' })));
    expect(states()).toEqual(['The list could not be loaded: The remote computer did not answer.']);
    // The services' own failure, with its code.
    act(() => procs.receive(JSON.stringify({ t: 'error', for: 'list_svcs', msg: 'Énumération des services échouée (code 2).' })));
    expect(states()).toEqual(['The list could not be loaded: Listing the services failed (code 2).']);
    await act(async () => i18n.changeLanguage('fr'));
    expect(states()).toEqual(['La liste n\'a pas pu être chargée : Énumération des services échouée (code 2).']);
    await act(async () => i18n.changeLanguage('en'));
    // The failure is the services tab's: the processes tab still waits for its list.
    fireEvent.click(screen.getByRole('tab', { name: 'Processes' }));
    expect(states()).toEqual(['Loading…']);
    act(() => procs.receive(JSON.stringify({ t: 'procs', list: [] })));
    expect(states()).toEqual(['No items.']);
    fireEvent.click(screen.getByRole('tab', { name: 'Services' }));
    expect(states()).toEqual(['The list could not be loaded: Listing the services failed (code 2).']);
    act(() => procs.receive(JSON.stringify({ t: 'svcs', list: [{ name: 'cups.service', displayName: 'CUPS', status: 'Running', startType: 'Manual' }] })));
    expect(states()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    act(() => procs.receive(JSON.stringify({ t: 'error', for: 'svc', msg: "Service protégé : cups.service ne s'arrête pas à distance." })));
    expect(states()).toEqual([`The service could not be changed: ${i18n.t('procMgr.stopLocked')}`]);
    // A text the page does not know stays the device's own words.
    act(() => procs.receive(JSON.stringify({ t: 'error', for: 'svc', msg: 'Failed to stop cups.service: Access denied' })));
    expect(states()).toEqual(['The service could not be changed: Failed to stop cups.service: Access denied']);
  });

  test('in view-only the list stays and its actions are disabled, with the banner', () => {
    const client = fakeClient();
    const bus = createHidBus();
    bus.emit('posture_state', { type: 'posture_state', viewOnly: true, permLevel: 'full' });
    render(<ProcessesPanel client={client} bus={bus} />);
    act(() => client.channels.procs.receive(JSON.stringify({ t: 'procs', list: [{ pid: 42, name: 'cupsd', mem: 1, cpu: 0 }] })));
    expect(screen.getByRole('button', { name: 'End' }).disabled).toBe(true);
    expect(document.querySelector('[data-refusal="view-only"]')).not.toBeNull();
    act(() => bus.emit('posture_state', { type: 'posture_state', viewOnly: false, permLevel: 'full' }));
    expect(screen.getByRole('button', { name: 'End' }).disabled).toBe(false);
  });

  test.each([
    [{ startType: 'Manual' }, { startupEditable: true, viewOnly: false }, { start: true, stop: true, restart: true, startup: true }],
    [{ startType: 'Boot' }, { startupEditable: true, viewOnly: false }, { start: true, stop: true, restart: true, startup: false }],
    [{ startType: 'Automatic', startLocked: true, stopLocked: true }, { startupEditable: true, viewOnly: false }, { start: true, stop: false, restart: true, startup: false }],
    [{ startType: 'Disabled', restartLocked: true }, { startupEditable: false, viewOnly: false }, { start: true, stop: true, restart: false, startup: false }],
    [{ startType: 'Manual' }, { startupEditable: true, viewOnly: true }, { start: true, stop: true, restart: true, startup: false }],
  ])('service %o with %o offers %o', (service, options, controls) => {
    expect(serviceControls(service, options)).toEqual(controls);
  });
});

describe('terminal channel', () => {
  function terminal() {
    const sent = [];
    const seen = [];
    const channel = new TerminalChannel({
      send: (text) => sent.push(JSON.parse(text)) > 0,
      onData: (bytes) => seen.push(['data', new TextDecoder().decode(bytes)]),
      onExit: (code) => seen.push(['exit', code]),
      onError: (text) => seen.push(['error', text]),
      onNotice: (text) => seen.push(['notice', text]),
    });
    return { channel, sent, seen };
  }

  test('an error once the terminal shows output is a notice; a new open makes it an opening error again', () => {
    const { channel, seen } = terminal();
    channel.open(80, 24);
    channel.onString(JSON.stringify({ t: 'data', d: 'JCA=' }));
    channel.onString(JSON.stringify({ t: 'error', msg: 'Saisie non transmise au terminal : file pleine' }));
    channel.open(80, 24);
    channel.onString(JSON.stringify({ t: 'error', msg: 'Aucun shell disponible.' }));
    expect(seen).toEqual([
      ['data', '$ '],
      ['notice', 'Saisie non transmise au terminal : file pleine'],
      ['error', 'Aucun shell disponible.'],
    ]);
  });

  test.each([
    [80.9, 24, 80, 24], [0, 2000, 1, 1000], [Number.NaN, '30', 80, 80], [-5, Infinity, 1, 80],
  ])('open and resize normalise %s × %s to %s × %s', (cols, rows, c, r) => {
    const { channel, sent } = terminal();
    channel.open(cols, rows);
    channel.resize(cols, rows);
    expect(sent).toEqual([{ t: 'open', cols: c, rows: r }, { t: 'rs', cols: c, rows: r }]);
  });

  test('input travels as base64 of UTF-8; output, exit code and errors come back; close is sent once', () => {
    const { channel, sent, seen } = terminal();
    channel.input('é\r');
    expect(sent).toEqual([{ t: 'in', d: 'w6kN' }]);
    channel.onString(JSON.stringify({ t: 'data', d: 'aGkK' }));
    channel.onString(JSON.stringify({ t: 'data', d: 12 }));
    channel.onString(JSON.stringify({ t: 'exit', code: 3 }));
    channel.onString(JSON.stringify({ t: 'exit', code: '3' }));
    channel.onString(JSON.stringify({ t: 'error', msg: '' }));
    channel.onString(JSON.stringify({ t: 'error', msg: 'Trop de terminaux ouverts.' }));
    channel.onString('not json');
    expect(seen).toEqual([['data', 'hi\n'], ['exit', 3], ['exit', null], ['error', TERMINAL_ERROR_TEXT], ['error', 'Trop de terminaux ouverts.']]);
    channel.dispose();
    channel.dispose();
    channel.input('late');
    expect(sent.slice(1)).toEqual([{ t: 'close' }]);
  });
});

describe('inventory', () => {
  test.each([
    [{ requestId: 'inv-1', data: '', error: 'Inventaire déjà en cours ou trop fréquent — réessayez dans quelques secondes.' }, 'Inventaire déjà en cours ou trop fréquent'],
    [{ requestId: 'inv-1', data: '{"__truncated":true,"chars_over":12}' }, 'Inventaire trop volumineux : 12 caractères'],
    [{ requestId: 'inv-1', data: 'pas du json' }, 'Inventaire illisible'],
  ])('a report %o fails with "%s"', (message, text) => {
    expect(() => readInventoryReport(message)).toThrow(text);
  });

  test('the export file name', () => {
    expect(inventoryFileName('Inventaire matériel', '123 456 789', new Date(2026, 11, 3))).toBe('inventaire-materiel-123456789-2026-12-03.csv');
  });

  test('the panel shows the sections of a report and the failure of a dropped peer', async () => {
    const doc = {
      collected_at: '2026-12-13T22:00:00Z',
      os: { edition: 'Debian GNU/Linux 12 (bookworm)', version: '12', build: '6.1.0', uptime: '2 h 5 min', last_boot: '2026-12-13T20:00:00Z' },
      cpu: { model: 'Ryzen 7', cores: 8, threads: 16 },
      ram: { total_gb: 31.3, banks: [] },
      disks: [{ model: 'NVMe 1', size_gb: 476.9, status: 'OK', volumes: [{ letter: '/', size_gb: 100, free_gb: 42.5, file_system: 'ext4' }] }],
      gpus: [], nics: [], bios: null, software: [{ name: 'vlc', version: '3.0.21', publisher: '' }], hotfixes: [], errors: ['bios : dmidecode refusé'],
    };
    const replies = [
      async () => ({ type: 'inventory_report', requestId: 'inv-1', data: JSON.stringify(doc) }),
      async () => { throw new Error('Session WebRTC interrompue.'); },
    ];
    const client = { requestInventory: () => replies.shift()() };
    const { container } = render(<InventoryPanel client={client} invoke={async () => null} remoteClientId="123456789" />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Collect the inventory' })));
    expect([...container.querySelectorAll('[data-section]')].map((s) => s.dataset.section)).toEqual(['os', 'cpu', 'ram', 'disks', 'software', 'errors']);
    expect(container.textContent).toContain('Debian GNU/Linux 12 (bookworm)');
    expect(container.textContent).toContain('ext4');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh' })));
    // The client's own failure, in the page's language.
    expect(screen.getByRole('alert').textContent).toBe(i18n.t('session.requestNotDelivered'));
  });

  test.each([
    ['en', { total: '23.5 GB', uptime: '3 days 4 hr 12 min', boot: 'Dec 13, 2026', hotfix: 'Nov 20, 2026', mhz: '3,200 MHz' }],
    ['fr', { total: '23,5 Go', uptime: '3 j 4 h 12 min', boot: '13 déc. 2026', hotfix: '20 nov. 2026', mhz: '3 200 MHz' }],
  ])('in %s, the dates, times and sizes of a report are in the page language', async (language, words) => {
    await i18n.changeLanguage(language);
    try {
      const doc = {
        collected_at: '2026-12-13T22:00:00Z',
        os: { edition: 'Debian GNU/Linux 12', version: '12', build: '6.1.0', uptime: '3j 4h 12min', last_boot: '2026-12-13T20:00:00Z' },
        ram: { total_gb: 23.5, banks: [{ slot: 'DIMM0', size_gb: 16, speed_mhz: 3200 }] },
        disks: [], gpus: [], nics: [], software: [], hotfixes: [{ id: 'linux-image-6.1.0-28', installed: '2026-11-20' }], errors: [],
      };
      const client = { requestInventory: async () => ({ type: 'inventory_report', requestId: 'inv-1', data: JSON.stringify(doc) }) };
      const { container } = render(<InventoryPanel client={client} invoke={async () => null} remoteClientId="123456789" />);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: i18n.t('inventory.collect') })));
      // The platform's spaces (narrow, no-break) compared as plain ones.
      const plain = (text) => text.replace(/\s/g, ' ');
      const row = (section, i) => plain(container.querySelectorAll(`[data-section="${section}"] td`)[i].textContent);
      expect(row('ram', 0)).toBe(words.total);
      expect(row('ram', 1)).toContain(words.mhz);
      expect(row('os', 3)).toBe(words.uptime);
      expect(row('os', 4)).toContain(words.boot);
      expect(row('hotfixes', 0)).toBe(words.hotfix);
      const collected = plain(container.querySelector('.inventory-collected').textContent);
      expect(collected).not.toContain('2026-12-13T22:00:00Z');
      expect(collected).toContain(words.boot);
      expect(container.textContent).not.toContain(language === 'en' ? 'Go' : 'GB');
      // Only one state: the report, neither the wait nor the empty text.
      expect(container.textContent).not.toContain(i18n.t('inventory.loading'));
      expect(container.textContent).not.toContain(i18n.t('inventory.noData'));
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  test.each([
    ['en', '{"__truncated":true,"chars_over":1234567}', 'Inventory too large: 1,234,567 characters over the limit.'],
    ['de', '{"__truncated":true,"chars_over":1234567}', 'Inventar zu groß: 1.234.567 Zeichen über dem Limit.'],
    ['en', 'pas du json', "Unreadable inventory: the host's reply is not a JSON document."],
    ['en', '[1, 2]', "Unreadable inventory: the host's reply is not a JSON document."],
  ])('in %s, the report %s is refused in the page language', async (language, data, text) => {
    await i18n.changeLanguage(language);
    try {
      const client = { requestInventory: async () => ({ type: 'inventory_report', requestId: 'inv-1', data }) };
      render(<InventoryPanel client={client} invoke={async () => null} remoteClientId="123456789" />);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: i18n.t('inventory.collect') })));
      expect(screen.getByRole('alert').textContent).toBe(text);
      expect(document.body.textContent).not.toContain(i18n.t('inventory.noData'));
    } finally {
      await i18n.changeLanguage('en');
    }
  });
});

describe('session summary', () => {
  test.each([
    ['a reply without a summary', { ok: true, status: 200, json: async () => ({ reply: 'x' }) }, "The summary could not be generated: the service's reply holds no summary"],
    ['a refusal of the server', { ok: false, status: 502, json: async () => ({}) }, 'The summary could not be generated: HTTP 502'],
  ])('%s is told in the page language', async (_name, response, text) => {
    const journal = { entries: () => [] };
    render(<SessionSummaryPanel invoke={async () => null} apiUrl="http://127.0.0.1:9" accessToken={async () => 't'} targetId="123456789" journal={journal} fetchImpl={async () => response} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate the summary' })));
    expect(screen.getByRole('status').textContent).toBe(text);
  });
});
