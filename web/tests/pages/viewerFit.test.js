// Every text of the viewer's status and panels fits at 1280 × 800 in the longest of the pages'
// languages (and in French): the viewer of the session window, with its styles, connected to a
// device in memory that fills each panel before it is measured (an inventory with long names,
// processes and services, the built-in scripts and the technician's own, transfers ended and one
// running), reports its resources and then loses the connection. No text may be cut (ellipsis, clipping, a box or a column pushed out
// of view) or spill out of its box; a running transfer shows its name, state, speed and time left
// in view; the terminal gets 80 columns; full screen is the picture with one hint; nothing of the
// Ctrl+Alt+Del control lies over the picture. A screenshot of each state is kept in
// build/test-output/viewer-fit/.

import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';
import { usePagesInChromium } from './harness.js';

const pages = usePagesInChromium();
const here = dirname(fileURLToPath(import.meta.url));
const kShots = join(here, '../../../build/test-output/viewer-fit');
const kPanels = ['files', 'procs', 'terminal', 'inventory', 'scripts', 'assistant', 'install', 'reboot', 'chat', 'annotations', 'liveStats', 'summary'];
// The language groups whose texts the viewer shows.
const kViewerGroups = [
  'session', 'files', 'procMgr', 'terminal', 'liveStats', 'viewOnly', 'permLevel', 'quality', 'security', 'reboot',
  'scriptsLibrary', 'appInstall', 'inventory', 'ai', 'annotations', 'sessionSummary', 'unlock', 'chat',
];

// The language whose viewer texts are the longest, by characters.
function longestLanguage() {
  const dir = join(here, '../../locales');
  const size = (node) => Object.values(node ?? {}).reduce((n, v) => n + (typeof v === 'string' ? v.length : size(v)), 0);
  const totals = readdirSync(dir).filter((f) => /^[a-z]{2,3}(-[A-Z]{2})?\.json$/.test(f)).map((f) => {
    const table = JSON.parse(readFileSync(join(dir, f), 'utf8'));
    return [f.replace('.json', ''), kViewerGroups.reduce((n, g) => n + size(table[g]), 0)];
  });
  return totals.sort((a, b) => b[1] - a[1])[0][0];
}

const kProcs = [
  { pid: 4312, name: 'gnome-software-service-daemon-helper', mem: 412_000_000, cpu: 12.5 },
  { pid: 1, name: 'systemd', mem: 12_000_000, cpu: 0.1 },
  { pid: 98765, name: 'chromium --type=renderer --lang=el', mem: 1_512_000_000, cpu: 103.4 },
];
const kSvcs = [
  { name: 'NetworkManager.service', displayName: 'Network Manager', status: 'Running', startType: 'Automatic' },
  { name: 'cups.service', displayName: 'CUPS Scheduler', status: 'Stopped', startType: 'Manual' },
  { name: 'systemd-networkd-wait-online.service', displayName: 'Wait for Network to be Configured by systemd-networkd', status: 'Start Pending', startType: 'Disabled', stopLocked: true },
  { name: 'velmora-host-supervisor.service', displayName: 'velmora-host-supervisor-privileged-requests-service', status: 'Running', startType: 'Automatic', restartLocked: true },
];
// An inventory as a long-lived workstation reports it: long program, adapter and disk names.
const kInventory = {
  collected_at: '2026-12-13T22:04:51Z',
  os: { edition: 'Debian GNU/Linux 12 (bookworm) — édition station de travail', version: '12.8', build: '6.1.0-28-amd64', uptime: '12j 4h 37min', last_boot: '2026-12-01T17:27:03Z' },
  cpu: { model: 'Intel(R) Core(TM) i7-1185G7 @ 3.00GHz (Tiger Lake, 4 cœurs / 8 threads)', cores: 4, threads: 8 },
  ram: { total_gb: 23.5, banks: [{ slot: 'ChannelA-DIMM0', size_gb: 16, speed_mhz: 3200 }, { slot: 'ChannelB-DIMM0', size_gb: 8, speed_mhz: 3200 }] },
  disks: [{
    model: 'SAMSUNG MZVLB1T0HBLR-000L7 NVMe', size_gb: 953.9, status: 'Healthy',
    volumes: [{ letter: '/', size_gb: 915.4, free_gb: 412.7, file_system: 'ext4' }, { letter: '/boot/efi', size_gb: 0.5, free_gb: 0.5, file_system: 'vfat' }],
  }],
  gpus: [{ name: 'Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics] (rev 01)', driver_version: 'i915 6.1.0-28-amd64', vram_mb: 256 }],
  nics: [{ name: 'Intel Corporation Wi-Fi 6 AX201 160MHz (wlp0s20f3)', mac: 'a4:c3:f0:85:2e:11', ipv4: '192.168.178.34', dhcp: true }],
  bios: { manufacturer: 'LENOVO', version: 'N32ET86W (1.62 )', motherboard: '20XWCTO1WW', serial: 'L1HF16V02KD' },
  software: [
    { name: 'libreoffice-help-common-7.4.7-1+deb12u6-all-languages-package-with-a-very-long-name', version: '4:7.4.7-1+deb12u6', publisher: 'Debian LibreOffice Maintainers <debian-openoffice@lists.debian.org>' },
    { name: 'Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.40.33810', version: '14.40.33810.0', publisher: 'Microsoft Corporation' },
    { name: 'firmware-iwlwifi', version: '20230210-5', publisher: 'Debian Kernel Team <debian-kernel@lists.debian.org>' },
  ],
  hotfixes: [{ id: 'linux-image-6.1.0-28-amd64-unsigned-security-update', installed: '2026-11-20' }, { id: 'openssl', installed: '' }],
  errors: ['gpus : lspci ne répond pas dans le délai imparti (40 s) sur /sys/bus/pci/devices/0000:00:02.0'],
};

// Every box of the viewer (outside the terminal's screen and text fields) whose text is cut,
// spills out of it, or lies out of the window.
function cutTexts() {
  const skip = (el) => el.closest('.terminal-box, pre, input, select, textarea, svg, .viewer-sr, [hidden]');
  const own = (el) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
  const name = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}`;
  const found = [];
  for (const el of document.querySelectorAll('.viewer-screen, .viewer-screen *, .viewer-modal, .viewer-modal *')) {
    if (skip(el)) continue;
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden' || el.getClientRects().length === 0) continue;
    const rect = el.getBoundingClientRect();
    const wide = el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1;
    const clipsY = !['visible', 'auto', 'scroll'].includes(style.overflowY);
    const tall = clipsY && el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1;
    // Out of the window sideways (a panel's long content scrolls down in its own box: no cut).
    const outside = own(el) && (rect.left < -0.5 || rect.right > window.innerWidth + 0.5);
    if (wide || tall || outside) {
      found.push(`${name(el)} "${el.textContent.trim().slice(0, 60)}" ${el.scrollWidth}/${el.clientWidth}×${el.scrollHeight}/${el.clientHeight} at ${Math.round(rect.left)}..${Math.round(rect.right)}`);
    }
  }
  return found;
}

// The boxes over the picture that are seen (the annotation layer is transparent).
function overPicture() {
  const seen = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  return [...document.querySelectorAll('.viewer-overlays *')]
    .filter((el) => seen(el) && el.children.length === 0 && el.textContent.trim() !== '' && !el.closest('.annotation-layer'))
    .map((el) => el.textContent.trim());
}

async function viewerIn(lng) {
  const { tab, problems } = await pages.open(`fixtures/viewer-fit.html?lng=${lng}`);
  await tab.setViewportSize({ width: 1280, height: 800 });
  await tab.waitForFunction(() => window.fit?.ready === true, null, { timeout: 20000 });
  return { tab, problems };
}

for (const lng of [longestLanguage(), 'fr']) {
  test(`at 1280 × 800 in ${lng}, no text of the status or of a panel is cut`, async () => {
    mkdirSync(kShots, { recursive: true });
    const { tab, problems } = await viewerIn(lng);
    const shot = (what) => tab.screenshot({ path: join(kShots, `${lng}-${what}.png`) });
    const noCut = async (what) => {
      await tab.waitForTimeout(100);
      await shot(what);
      expect(await tab.evaluate(cutTexts), `${lng} ${what}`).toEqual([]);
    };
    await tab.evaluate(() => window.fit.hid({
      type: 'live_stats_snapshot', cpu_pct: 97.4, ram_used_mb: 15_872, ram_total_mb: 16_384, disk_free_gb: 12.25, disk_total_gb: 476.8,
      net_up_bps: 1_234_567, net_down_bps: 987_654_321, temp_c: 88.6,
    }));
    const status = await tab.$eval('.viewer-status-text', (el) => el.textContent);
    expect(status).toContain('987654321');
    await noCut('connected');
    for (const id of kPanels) {
      await tab.click(`[data-panel="${id}"]`);
      if (id === 'procs') {
        await tab.evaluate((list) => window.fit.procs(list), kProcs);
        await noCut('procs');
        // The End button of each row in view, whole.
        const ends = await tab.$$eval('.procs-list [data-action="kill"]', (buttons) => buttons.map((b) => {
          const r = b.getBoundingClientRect();
          const body = b.closest('.viewer-drawer-body').getBoundingClientRect();
          return r.left >= body.left && r.right <= body.right;
        }));
        expect(ends).toEqual([true, true, true]);
        await tab.click('[data-tab="svcs"]');
        await tab.evaluate((list) => window.fit.svcs(list), kSvcs);
        await noCut('services');
      } else if (id === 'inventory') {
        await tab.click('.inventory-panel [data-action="collect"]');
        await tab.evaluate((doc) => window.fit.inventory(doc), kInventory);
        await tab.waitForSelector('.inventory-section[data-section="software"]');
        await noCut('inventory');
      } else if (id === 'scripts') {
        await noCut('scripts');
        // The Caution badge stands apart from the name: a gap beside it, or a line of its own.
        const badges = await tab.$$eval('.script-badge', (list) => list.map((badge) => {
          const name = badge.closest('li').querySelector('.script-name').getBoundingClientRect();
          const r = badge.getBoundingClientRect();
          return r.left >= name.right + 4 || r.top >= name.bottom;
        }));
        expect(badges.length).toBeGreaterThan(0);
        expect(badges.every(Boolean)).toBe(true);
        await tab.click('.scripts-panel [role="tab"]:nth-child(2)');
        await tab.waitForSelector('.scripts-panel [data-script-id="s1"]');
        await noCut('snippets');
      } else if (id === 'files') {
        await tab.evaluate((error) => window.fit.settledTransfers([
          'pilote-imprimante-multifonction-x64-version-2025.deb',
          'sauvegarde-complète-du-profil-utilisateur-2025-12-01.tar.zst',
          'journal-installation-2025-03-01.log',
        ], error), 'Permission non accordée : /home/technicienne-support/Documents/Rapports-trimestriels-2025/archives-comptables');
        await tab.evaluate(() => window.fit.transfer('rapport-annuel-2025-version-finale-relue.pdf', 734_003_200, 2_621_440));
        await tab.waitForSelector('.files-transfer-speed');
        const row = await tab.$eval('.files-transfer[data-status="active"]', (li) => {
          const body = li.closest('.viewer-drawer-body').getBoundingClientRect();
          const parts = ['.files-transfer-name', '.files-transfer-status', '.files-transfer-speed', '.files-transfer-left'].map((s) => {
            const el = li.querySelector(s);
            const r = el.getBoundingClientRect();
            return { text: el.textContent, seen: r.top >= body.top && r.bottom <= body.bottom && r.left >= body.left && r.right <= body.right };
          });
          return parts;
        });
        expect(row.every((p) => p.seen && p.text.trim() !== ''), JSON.stringify(row)).toBe(true);
        expect(row[0].text).toBe('rapport-annuel-2025-version-finale-relue.pdf');
        await noCut('files');
      } else if (id === 'terminal') {
        await tab.waitForFunction(() => window.fit.terminalSize() !== null);
        await tab.waitForTimeout(300);
        const size = await tab.evaluate(() => window.fit.terminalSize());
        expect(size.cols, JSON.stringify(size)).toBeGreaterThanOrEqual(80);
        await noCut('terminal');
      } else {
        await noCut(id);
      }
      // A tool that shows a dialog (the restart's) is left as a dialog is, by Escape.
      if (await tab.$('[aria-modal="true"]')) await tab.keyboard.press('Escape');
      if (await tab.$(`[data-panel="${id}"][aria-pressed="true"]`)) await tab.click(`[data-panel="${id}"]`);
    }
    // Nothing of the Ctrl+Alt+Del control lies over the picture; it is a tool of the toolbar.
    const sas = await tab.evaluate(() => [...document.querySelectorAll('button')].filter((b) => b.closest('.viewer-overlays') && b.getClientRects().length > 0).length);
    expect(sas).toBe(0);
    expect(await tab.$('.viewer-toolbar .viewer-send-sas')).not.toBeNull();
    // The connection lost: the longer status keeps the device's ID whole.
    await tab.evaluate(() => window.fit.lose());
    await tab.waitForSelector('.viewer-status[data-phase="reconnecting"]');
    expect(await tab.$eval('.viewer-status-text', (el) => el.textContent)).toContain('987654321');
    await noCut('reconnecting');
    expect(problems).toEqual([]);
  }, 120000);
}

test('full screen is the picture alone, with one hint', async () => {
  const { tab } = await viewerIn('en');
  await tab.click('[data-panel="liveStats"]');
  await tab.evaluate(() => window.fit.hid({ type: 'secure_active', active: true }));
  await tab.click('.viewer-fullscreen');
  await tab.waitForSelector('.viewer-fullscreen-hint');
  await tab.screenshot({ path: join(kShots, 'en-fullscreen.png') });
  const over = (await tab.evaluate(overPicture)).filter((text) => text !== 'No picture' && !text.startsWith('The remote computer is not sending'));
  expect(over).toEqual(['Hold Esc to exit full screen']);
  expect(await tab.$eval('.viewer-surface', (el) => el.getBoundingClientRect().toJSON()))
    .toMatchObject({ left: 0, top: 0, width: 1280, height: 800 });
}, 60000);
