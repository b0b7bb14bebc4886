import { expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { runGdmSelfTest, statsRecord } from '../../../host/gdmSelfTest.js';
import { recordingInvoke } from './fakeSocket.js';

useQuietFakeTimers();

function win(getDisplayMedia) {
  return { navigator: { mediaDevices: getDisplayMedia ? { getDisplayMedia } : {} }, innerWidth: 800, innerHeight: 600 };
}

test.each([
  ['no marker: nothing happens', { gdm_spike_is_enabled: false }, undefined, []],
  ['offscreen directive, then a refused capture, then clean-up', { gdm_spike_is_enabled: true, gdm_spike_marker_text: 'fakeui OffScreen' },
    () => Promise.reject(Object.assign(new Error('Could not start video source'), { name: 'NotReadableError' })),
    [
      '[gdm-spike] directive `offscreen` : fenêtre montrée HORS-ÉCRAN (joue une vidéo pour le mouvement)',
      '[gdm-spike] ===== DÉBUT du spike getDisplayMedia (JALON 0) =====',
      '[gdm-spike] visibilité de la page: visible',
      '[gdm-spike] ÉCHEC getDisplayMedia: name=NotReadableError message=Could not start video source (NotAllowedError=refusé/annulé · NotReadableError=source inaccessible en service)',
    ]],
  ['a capture that never answers times out after 15 s', { gdm_spike_is_enabled: true, gdm_spike_marker_text: '' },
    () => new Promise(() => {}),
    [
      '[gdm-spike] ===== DÉBUT du spike getDisplayMedia (JALON 0) =====',
      '[gdm-spike] visibilité de la page: visible',
      '[gdm-spike] TIMEOUT getDisplayMedia (>15 s, ni succès ni échec) — un sélecteur attend sans doute une réponse',
    ]],
])('%s', async (_, answers, getDisplayMedia, lines) => {
  const invoke = recordingInvoke(answers);
  const run = runGdmSelfTest({ invoke, doc: { visibilityState: 'visible' }, win: win(getDisplayMedia) });
  await vi.advanceTimersByTimeAsync(16000);
  await run;
  await vi.advanceTimersByTimeAsync(0);
  expect(invoke.logs()).toEqual(lines);
  const offscreen = invoke.of('gdm_spike_set_offscreen');
  expect(offscreen).toEqual(lines.length > 0 && /offscreen/i.test(answers.gdm_spike_marker_text) ? [{ enable: true }, { enable: false }] : []);
});

test('stats records measure rates from the previous sample', () => {
  const first = { timestamp: 1000, framesEncoded: 10, bytesSent: 1000, frameWidth: 1920, frameHeight: 1080, codec: 'video/VP8' };
  const second = { ...first, timestamp: 2500, framesEncoded: 55, bytesSent: 188500, framesPerSecond: 30 };
  expect(statsRecord(first, null)).toMatchObject({ measuredFps: null, bitrateKbps: null, encoderImplementation: '(masqué)', res: '1920x1080' });
  expect(statsRecord(second, first)).toMatchObject({ reportedFps: 30, measuredFps: 30, bitrateKbps: 1000, framesEncoded: 55 });
});
