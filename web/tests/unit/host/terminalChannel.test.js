import { expect, test } from 'vitest';
import { setupTerminalChannel } from '../../../host/terminalChannel.js';
import { FakeChannel } from './fakePeer.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function bound() {
  const invoked = [];
  const channels = [];
  const native = {
    invoke: (command, args) => {
      invoked.push([command, args]);
      return command === 'term_write' ? Promise.reject('Entrée invalide.') : Promise.resolve(null);
    },
    makeChannel: () => {
      const c = {};
      channels.push(c);
      return c;
    },
  };
  const channel = new FakeChannel('term');
  channel.open();
  const engine = setupTerminalChannel({ viewerId: 'tech-7', requester: 'peer:7' }, channel, native);
  return { engine, channel, invoked, channels };
}

test('open, input, resize and close reach the native commands with the peer\'s own viewer id and requester', async () => {
  const { engine, channel, invoked, channels } = bound();
  engine.onString('{"t":"open","cols":120,"rows":40,"viewerId":"forged"}');
  const [command, args] = invoked[0];
  expect(command).toBe('term_open');
  expect(args).toMatchObject({ viewerId: 'tech-7', requester: 'peer:7', cols: 120, rows: 40 });
  expect(args.onEvent).toBe(channels[0]);
  await flush();
  channels[0].onmessage({ event: 'data', data: 'aGk=' });
  channels[0].onmessage({ event: 'exit' });
  expect(channel.messages()).toEqual([{ t: 'data', d: 'aGk=' }, { t: 'exit', code: null }]);

  engine.onString('{"t":"open"}');
  await flush();
  const id = invoked.at(-1)[1].id;
  engine.onString('{"t":"in","d":"eA=="}');
  engine.onString('{"t":"rs","cols":10,"rows":5}');
  engine.onString('{"t":"close"}');
  await flush();
  expect(invoked.slice(2)).toEqual([
    ['term_write', { id, dataB64: 'eA==', requester: 'peer:7' }],
    ['term_resize', { id, cols: 10, rows: 5, requester: 'peer:7' }],
    ['term_close', { id, requester: 'peer:7' }],
  ]);
});

test('nothing is sent on a channel that is not open', async () => {
  const { engine, channel, channels } = bound();
  engine.onString('{"t":"open"}');
  await flush();
  channel.readyState = 'closing';
  channels[0].onmessage({ event: 'data', data: 'aGk=' });
  expect(channel.sent).toEqual([]);
});

// The answers of the program to each term_write, in turn; keys typed, a pause, more keys.
test.each([
  [
    'keys the road or the program did not look at are sent again; keys the terminal refused are told',
    ['Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis', null, 'Écriture : Ressource temporairement non disponible'],
    ['eA==', 'eA==', 'eQ=='],
    'Écriture : Ressource temporairement non disponible',
  ],
  [
    // The program typed them; the road closed before their answer came.
    'keys whose road closed after the program took them are typed once; the technician is told',
    ['Connexion des appels fermée', null],
    ['eA==', 'eQ=='],
    'Connexion des appels fermée',
  ],
])('%s', async (_, answers, written, lost) => {
  const invoked = [];
  const native = {
    invoke: (command, args) => {
      invoked.push([command, args]);
      if (command !== 'term_write') return Promise.resolve(null);
      const answer = answers.length > 1 ? answers.shift() : answers[0];
      return answer === null ? Promise.resolve(null) : Promise.reject(answer);
    },
    makeChannel: () => ({}),
  };
  const channel = new FakeChannel('term');
  channel.open();
  const engine = setupTerminalChannel({ viewerId: 'tech-7', requester: 'peer:7' }, channel, native);
  engine.onString('{"t":"open"}');
  await flush();
  engine.onString('{"t":"in","d":"eA=="}');
  await new Promise((resolve) => setTimeout(resolve, 400));
  engine.onString('{"t":"in","d":"eQ=="}');
  await new Promise((resolve) => setTimeout(resolve, 400));
  expect(invoked.filter(([command]) => command === 'term_write').map(([, args]) => args.dataB64)).toEqual(written);
  expect(channel.messages()).toEqual([{ t: 'error', msg: `Saisie non transmise au terminal : ${lost}` }]);
});
