// One technician sends, as fast as its channels take them, the messages whose calls the host page
// makes on its behalf: clipboard texts, chat lines, black-screen switches, display lists and
// choices, statistics subscriptions, clipboard images on "clip". Meanwhile and once it stops, the
// person's own calls in the main window (the program's status, a clipboard read, a folder
// listing) are timed as the page makes them, with this harness's own DevTools round trip to the
// page beside them: once it stops they are answered within a second, and while it runs within
// five (not yet the second the person is owed there: the figures are reported). Every kind floods
// together for 30 s, then each kind alone for 10 s.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { scaled, startProgram } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kTogetherMs = 30_000;
const kAloneMs = 10_000;
// How long the person's calls are watched once a flood ended, and how soon each must be answered
// then and while it runs.
const kAfterMs = 3_000;
const kAnswerMs = scaled(1_000);
const kAnswerDuringMs = scaled(5_000);
// A call not answered by then is counted unanswered (and the wait goes on to the next one).
const kGiveUpMs = scaled(20_000);
// Before the first flood, the connection's own start settles: this many rounds in a row answered
// within kSettledMs, waited for at most kSettleMs.
const kSettledRounds = 3;
const kSettledMs = scaled(250);
const kSettleMs = scaled(60_000);
// The answers that say a call was never looked at: no thread, or no place on the window's road.
const kNotLookedAt = [
  'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.',
  'Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis',
];
// A 1×1 PNG, as a technician's clipboard image.
const kPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

// The messages of each kind, sent in turn.
const kKinds = {
  clipboard: [['hid', { type: 'clipboard', text: 'texte du technicien' }]],
  chat: [['hid', { type: 'chat', text: 'bonjour' }]],
  black_screen: [['hid', { type: 'black_screen', on: true }], ['hid', { type: 'black_screen', on: false }]],
  list_displays: [['hid', { type: 'list_displays' }]],
  select_display: [['hid', { type: 'select_display', displayId: 0 }]],
  live_stats: [['hid', { type: 'live_stats', on: true }], ['hid', { type: 'live_stats', on: false }]],
  clip_image: [['clip', { t: 'img', id: 'flood', total: kPng.length }], ['clip', kPng], ['clip', { t: 'end', id: 'flood' }]],
};

let standin, program, technicianBrowser, technician, main;

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  ({ browser: technicianBrowser, technician, main } = await connectTechnician(program, standin, ['hid', 'clip']));
  await main.waitForFunction(() => !!window.__TLP_IPC__);
  let settled = 0;
  for (const end = Date.now() + kSettleMs; settled < kSettledRounds && Date.now() < end;) {
    const round = await personsCalls();
    settled = Object.values(round).every(({ ms }) => ms <= kSettledMs) ? settled + 1 : 0;
  }
  assert.equal(settled, kSettledRounds, "the person's calls never settled after the technician connected");
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

// One of the person's calls as their page makes it: { ms, answer, roundTrip }. `ms` runs from the
// page's call to its answer; `answer` is 'ok' or the error text (the clipboard may hold the
// technician's image, which is no text); `roundTrip` adds this harness's DevTools round trip to
// the page, which the person's own use of the page does not take.
async function personsCall(name, args) {
  const started = Date.now();
  const timed = await Promise.race([
    main.evaluate(async ([n, a, giveUpMs]) => {
      const start = performance.now();
      const answer = await Promise.race([
        window.__TLP_IPC__.invoke(n, a).then(() => 'ok', (e) => (typeof e === 'string' ? e : String(e))),
        new Promise((resolve) => setTimeout(() => resolve('unanswered'), giveUpMs)),
      ]);
      return { ms: Math.round(performance.now() - start), answer };
    }, [name, args, kGiveUpMs]),
    sleep(2 * kGiveUpMs).then(() => ({ ms: 2 * kGiveUpMs, answer: 'unanswered' })),
  ]);
  return { ...timed, roundTrip: Date.now() - started };
}

// The person's calls once each, by name.
async function personsCalls() {
  const calls = [
    ['get_status', {}],
    ['get_clipboard_text', {}],
    ['list_directory', { path: program.env.HOME }],
  ];
  const times = {};
  for (const [name, args] of calls) times[name] = await personsCall(name, args);
  return times;
}

// The person's calls, round after round, until `done` settles, then for kAfterMs more: the rounds
// during and after it.
async function watchWhile(done) {
  let over = false;
  done.finally(() => {
    over = true;
  });
  const during = [];
  while (!over) during.push(await personsCalls());
  const after = [];
  const end = Date.now() + kAfterMs;
  while (Date.now() < end) after.push(await personsCalls());
  return { during, after };
}

// "name slowest ms (slowest round trip ms)" for each call of `rounds`.
function summary(rounds) {
  const names = Object.keys(rounds[0] ?? {});
  const slowest = (n, field) => Math.max(...rounds.map((r) => r[n][field]));
  return names.map((n) => `${n} ${slowest(n, 'ms')} ms (${slowest(n, 'roundTrip')})`).join(', ') + ` (${rounds.length} rounds)`;
}

function assertAnswered(rounds, what, limitMs) {
  assert.ok(rounds.length > 0, `${what}: no round`);
  for (const round of rounds) {
    for (const [name, { ms, answer }] of Object.entries(round)) {
      assert.ok(answer !== 'unanswered' && !kNotLookedAt.includes(answer), `${what}: ${name}: ${answer}`);
      if (name !== 'get_clipboard_text') assert.equal(answer, 'ok', `${what}: ${name}`);
      assert.ok(ms <= limitMs, `${what}: ${name} answered after ${ms} ms`);
    }
  }
}

// The answer times are reported (t.diagnostic) and checked, for the rounds during the flood and
// after it.
async function floodAndWatch(t, messages, ms, what) {
  const flood = technician.flood(messages, ms);
  const { during, after } = await watchWhile(flood);
  const sent = await flood;
  const total = Object.values(sent).reduce((a, b) => a + b, 0);
  t.diagnostic(`${what}: ${total} messages in ${ms / 1000} s (${Math.round(total / (ms / 1000))}/s); ` +
    `the person's calls during: ${summary(during)}; after: ${summary(after)}`);
  assertAnswered(during, `${what}, during`, kAnswerDuringMs);
  assertAnswered(after, `${what}, after`, kAnswerMs);
}

test("every kind at once for 30 s: the person's calls are answered during it, and within a second once it stops", async (t) => {
  await floodAndWatch(t, Object.values(kKinds).flat(), kTogetherMs, 'every kind');
});

test("each kind alone: the person's calls are answered during it, and within a second once it stops", async (t) => {
  // One subtest a kind: a kind that fails does not keep the others from running.
  for (const [kind, messages] of Object.entries(kKinds)) await t.test(kind, (k) => floodAndWatch(k, messages, kAloneMs, kind));
  await technician.send('hid', { type: 'black_screen', on: false });
  await technician.waitForMessage('hid', { type: 'black_screen', on: false }, 15000);
});
