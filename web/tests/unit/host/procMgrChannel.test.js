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
  const peer = { viewerId: 'tech-7', viewOnly: false, jitRevoked: false };
  const channel = new FakeChannel('procs');
  channel.open();
  const engine = setupProcMgrChannel(peer, channel, native);
  engine.onString('{"t":"kill","pid":42,"viewerId":"forged"}');
  engine.onString('{"t":"svc","name":"cups","action":"restart","viewerId":"forged"}');
  engine.onString('{"t":"svc_startup","name":"cups","startup":"automatic"}');
  await flush();
  expect(invoked).toEqual([
    ['pm_kill_process', { pid: 42, viewerId: 'tech-7' }],
    ['pm_service_action', { name: 'cups', action: 'restart', viewerId: 'tech-7' }],
    ['pm_service_startup', { name: 'cups', startup: 'automatic', viewerId: 'tech-7' }],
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
