import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { nextEvent, settled, withStandin } from './helpers.mjs';

describe('signaling', () => {
  let env;
  before(async () => {
    env = await withStandin();
  });
  after(() => env.close());

  test('a handshake without a known token is refused', async () => {
    for (const token of [undefined, '', 'not-a-token']) {
      await assert.rejects(env.connect(token), { message: 'unauthorized' });
    }
  });

  test('a host registers only its own guest ID and gets pong for ping', async () => {
    const { body: session } = await env.api('POST', '/guest/sessions');
    const socket = await env.connect(session.hostToken);
    socket.emit('client:register', { clientId: '123456789', platform: 'windows' });
    assert.deepEqual(await nextEvent(socket, 'error'), { code: 'host_id_owned' });
    socket.emit('client:register', { clientId: session.clientId, platform: 'windows', takeover: true });
    assert.deepEqual(await nextEvent(socket, 'client:registered'), { clientId: session.clientId });
    socket.emit('ping');
    await nextEvent(socket, 'pong');
  });

  test('a technician cannot register a guest ID', async () => {
    const { session } = await env.guestHost();
    const socket = await env.connect(env.standin.technicianToken);
    socket.emit('client:register', { clientId: session.clientId, platform: 'windows' });
    assert.deepEqual(await nextEvent(socket, 'error'), { code: 'host_id_owned' });
  });

  test('a connection request is refused for an unknown ID, a missing code or a wrong code', async () => {
    const { session } = await env.guestHost();
    const technician = await env.technician('v-refused');
    const wrongCode = session.code === 'AAAAAA' ? 'BBBBBB' : 'AAAAAA';
    const cases = [
      { name: 'unknown ID', request: { clientId: '000000001', guestToken: session.code }, want: { error: 'Client not found or offline' } },
      { name: 'no code', request: { clientId: session.clientId }, want: { code: 'guest_token_required' } },
      { name: 'wrong code', request: { clientId: session.clientId, guestToken: wrongCode }, want: { code: 'guest_denied' } },
      { name: 'code of another case', request: { clientId: session.clientId, guestToken: session.code.toLowerCase() }, want: { code: 'guest_denied' } },
    ];
    for (const { name, request, want } of cases) {
      technician.emit('connection:request', { hostId: 'v-refused', mode: 'control', sdp: 'v=0', ...request });
      const error = await nextEvent(technician, 'connection:error');
      for (const [key, value] of Object.entries(want)) assert.equal(error[key], value, name);
    }
    assert.ok(!env.standin.log.since().some((e) => e.dir === 'out' && e.event === 'connection:request'));
  });

  test('an admitted request reaches the host, and answer, response and candidates are routed both ways', async () => {
    const { session, socket: host } = await env.guestHost();
    const technician = await env.technician('v-admitted');
    const bystander = await env.technician('v-bystander');

    // The requester ID is the registered one and the e-mail the login's, whatever the payload claims.
    technician.emit('connection:request', {
      hostId: 'v-bystander', clientId: session.clientId, mode: 'control', sdp: 'offer-sdp', guestToken: session.code, offerRefresh: true,
      requesterEmail: 'someone-else@example.test',
    });
    assert.deepEqual(await nextEvent(host, 'connection:request'), {
      hostId: 'v-admitted', viewerId: 'v-admitted', guest: true, mode: 'control', sdp: 'offer-sdp', brandingOrgId: 'org-standin',
      requesterEmail: 'technicien@standin.test',
    });

    host.emit('sdp:answer', { sdp: 'answer-sdp', hostId: 'v-admitted' });
    assert.deepEqual(await nextEvent(technician, 'sdp:answer'), { sdp: 'answer-sdp', fromId: session.clientId });
    host.emit('connection:response', { accepted: true, hostId: 'v-admitted', clientId: session.clientId, viewerId: 'v-admitted' });
    assert.deepEqual(await nextEvent(technician, 'connection:response'), {
      accepted: true, hostId: 'v-admitted', clientId: session.clientId, viewerId: 'v-admitted',
    });

    const candidate = { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0 };
    technician.emit('ice:candidate', { candidate, targetId: session.clientId });
    assert.deepEqual(await nextEvent(host, 'ice:candidate'), { candidate, fromId: 'v-admitted' });
    host.emit('ice:candidate', { candidate, targetId: 'v-admitted' });
    assert.deepEqual(await nextEvent(technician, 'ice:candidate'), { candidate, fromId: session.clientId });

    // Nothing reaches a client that no admitted request links with the sender.
    const before = env.standin.log.since().length;
    host.emit('ice:candidate', { candidate, targetId: 'v-bystander' });
    host.emit('sdp:answer', { sdp: 'x', hostId: 'v-bystander' });
    bystander.emit('ice:candidate', { candidate, targetId: session.clientId });
    await settled(host);
    await settled(bystander);
    const dropped = env.standin.log.since(before).filter((e) => e.dir === 'dropped').map((e) => e.event);
    assert.deepEqual(dropped.sort(), ['ice:candidate', 'ice:candidate', 'sdp:answer']);
    assert.ok(!bystander.received.some((e) => e.event === 'ice:candidate' || e.event === 'sdp:answer'));
  });

  test('a refusal unlinks the pair', async () => {
    const { session, socket: host } = await env.guestHost();
    const technician = await env.technician('v-unlinked');
    technician.emit('connection:request', { hostId: 'v-unlinked', clientId: session.clientId, sdp: 'o', guestToken: session.code });
    await nextEvent(host, 'connection:request');
    host.emit('connection:response', { accepted: false, hostId: 'v-unlinked', clientId: session.clientId, viewerId: 'v-unlinked' });
    assert.equal((await nextEvent(technician, 'connection:response')).accepted, false);
    const before = env.standin.log.since().length;
    technician.emit('ice:candidate', { candidate: {}, targetId: session.clientId });
    await settled(technician);
    assert.deepEqual(env.standin.log.since(before).filter((e) => e.dir === 'dropped').map((e) => e.reason), [
      'no admitted request links sender and target',
    ]);
  });

  test('a kicked host sees a server disconnect and is offline for technicians', async () => {
    const { session, socket: host } = await env.guestHost();
    const technician = await env.technician('v-after-kick');
    assert.equal((await env.admin('kick', { clientId: session.clientId })).status, 200);
    assert.equal(await nextEvent(host, 'disconnect'), 'io server disconnect');
    technician.emit('connection:request', { hostId: 'v-after-kick', clientId: session.clientId, sdp: 'o', guestToken: session.code });
    assert.equal((await nextEvent(technician, 'connection:error')).error, 'Client not found or offline');
    assert.equal((await env.admin('kick', { clientId: session.clientId })).status, 404);
  });

  test('revoke, terminate and wake reach the named client', async () => {
    const { session, socket: host } = await env.guestHost();
    const clientId = session.clientId;
    await env.admin('revoke', { clientId });
    assert.equal(await nextEvent(host, 'session:revoked'), undefined);
    await env.admin('terminate', { clientId, reason: 'unattended_revoked' });
    assert.deepEqual(await nextEvent(host, 'session:terminated'), { reason: 'unattended_revoked' });
    await env.admin('wake', { clientId, macs: ['00:11:22:33:44:55', 1], ips: ['127.0.0.1'], targetMachineId: 'm-1' });
    assert.deepEqual(await nextEvent(host, 'machine:wake'), { macs: ['00:11:22:33:44:55', 1], ips: ['127.0.0.1'], targetMachineId: 'm-1' });
    assert.equal((await env.admin('wake', { clientId, macs: 'x' })).status, 400);
  });

  test('another technician signs in with its own e-mail; a refused wake reaches only the technician it names', async () => {
    const { session, socket: host } = await env.guestHost();
    assert.equal((await env.admin('technician', { token: 'second-token', email: 'b@example.test' })).status, 200);
    assert.equal((await env.admin('technician', { token: 'third-token' })).status, 400);
    const first = await env.technician('v-wake-a');
    const second = await env.register('second-token', 'v-wake-b');
    second.emit('connection:request', { hostId: 'v-wake-b', clientId: session.clientId, sdp: 'o', guestToken: session.code });
    assert.equal((await nextEvent(host, 'connection:request')).requesterEmail, 'b@example.test');

    await env.admin('wake', { clientId: session.clientId, macs: ['00:11:22:33:44:55'], requesterEmail: 'b@example.test' });
    assert.equal((await nextEvent(host, 'machine:wake')).requesterEmail, 'b@example.test');
    host.emit('machine:wake:refused', { requesterEmail: 'b@example.test', targetMachineId: 'm-1', error: 'busy' });
    assert.deepEqual(await nextEvent(second, 'machine:wake:refused'), { targetMachineId: 'm-1', error: 'busy' });
    await settled(first);
    assert.ok(!first.received.some((e) => e.event === 'machine:wake:refused'));
    // Only a host refuses a wake.
    first.emit('machine:wake:refused', { requesterEmail: 'b@example.test', error: 'forged' });
    await settled(first);
    await settled(second);
    assert.equal(second.received.filter((e) => e.event === 'machine:wake:refused').length, 1);
  });
});
