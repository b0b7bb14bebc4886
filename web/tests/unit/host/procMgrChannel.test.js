import { expect, test } from 'vitest';
import { setupProcMgrChannel } from '../../../host/procMgrChannel.js';
import { FakeChannel } from './fakePeer.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

test('changes reach the native commands with the peer\'s own viewer id; flags come from the peer', async () => {
  const invoked = [];
  const native = {
    invoke: (command, args) => {
      invoked.push([command, args]);
      return Promise.resolve(command === 'pm_service_startup' ? { previous: 'manual', startup: 'automatic' } : null);
    },
  };
  const peer = { viewerId: 'tech-7', requester: 'peer:7', viewOnly: false, jitRevoked: false };
  const channel = new FakeChannel('procs');
  channel.open();
  const engine = setupProcMgrChannel(peer, channel, native);
  engine.onString('{"t":"kill","pid":42,"viewerId":"forged"}');
  engine.onString('{"t":"svc","name":"cups","action":"restart","viewerId":"forged"}');
  await flush();
  engine.onString('{"t":"svc_startup","name":"cups","startup":"automatic"}');
  await flush();
  expect(invoked).toEqual([
    ['pm_kill_process', { pid: 42, viewerId: 'tech-7', requester: 'peer:7' }],
    ['pm_service_action', { name: 'cups', action: 'restart', viewerId: 'tech-7', requester: 'peer:7' }],
    ['pm_service_startup', { name: 'cups', startup: 'automatic', viewerId: 'tech-7', requester: 'peer:7' }],
  ]);
  expect(channel.messages().map((m) => m.t)).toEqual(['ok', 'ok', 'ok']);

  peer.viewOnly = true;
  engine.onString('{"t":"kill","pid":42}');
  expect(channel.messages().at(-1)).toMatchObject({ t: 'error', for: 'kill' });
  peer.jitRevoked = true;
  engine.onString('{"t":"list_procs"}');
  expect(channel.messages().at(-1)).toMatchObject({ t: 'error', for: 'list_procs' });
  expect(invoked).toHaveLength(3);
});

// One service change in flight per technician, whatever channel or viewer id it comes by; the one
// past it is answered at once on its own channel, and another technician's change still runs.
test.each([
  ['a start mode while a restart runs', 'tech-7', 'same', '{"t":"svc_startup","name":"cups","startup":"manual"}', 'svc_startup', true],
  ['a second restart on another channel', 'tech-7', 'other', '{"t":"svc","name":"ssh","action":"restart"}', 'svc', true],
  ['another technician\'s restart', 'tech-8', 'other', '{"t":"svc","name":"ssh","action":"restart"}', 'svc', false],
  ['a restart of the same login under another viewer id', 'tech-9', 'other', '{"t":"svc","name":"ssh","action":"restart"}', 'svc', true],
])('%s', async (_, viewerId, channelOf, message, type, refused) => {
  // "tech-7" and "tech-9" are one technician's login.
  const requesters = { 'tech-7': 'account:ana@example.test', 'tech-8': 'peer:8', 'tech-9': 'account:ana@example.test' };
  let finish;
  const invoked = [];
  const native = {
    invoke: (command, args) => {
      invoked.push([command, args.viewerId]);
      return command === 'pm_service_action' && invoked.length === 1 ? new Promise((r) => (finish = r)) : Promise.resolve(null);
    },
  };
  const open = (peer) => {
    const channel = new FakeChannel('procs');
    channel.open();
    return { channel, engine: setupProcMgrChannel(peer, channel, native) };
  };
  const first = open({ viewerId: 'tech-7', requester: requesters['tech-7'], viewOnly: false, jitRevoked: false });
  first.engine.onString('{"t":"svc","name":"cups","action":"restart"}');
  await flush();
  const second = channelOf === 'same' ? first : open({ viewerId, requester: requesters[viewerId], viewOnly: false, jitRevoked: false });
  second.engine.onString(message);
  await flush();
  if (refused) {
    expect(invoked).toHaveLength(1);
    expect(second.channel.messages().at(-1)).toEqual({
      t: 'error', for: type, msg: 'Un script est déjà en cours d\'exécution sur la machine hôte (un seul à la fois).',
    });
  } else {
    expect(invoked).toEqual([['pm_service_action', 'tech-7'], ['pm_service_action', 'tech-8']]);
  }
  finish(null);
  await flush();
  expect(first.channel.messages().filter((m) => m.for === 'svc' && m.t === 'ok')).toHaveLength(1);
  // Answered: the refused change goes through now.
  second.engine.onString(message);
  await flush();
  expect(second.channel.messages().at(-1)).toMatchObject({ t: 'ok', for: type });
});
