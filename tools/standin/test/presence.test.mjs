import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { nextEvent, withStandin } from './helpers.mjs';

describe('presence, device names and emitted events', () => {
  let env;
  before(async () => {
    env = await withStandin();
  });
  after(() => env.close());

  test('a subscriber hears the device now, when it leaves and when it comes back', async () => {
    const technician = await env.technician('v-presence');
    technician.emit('presence:subscribe', { clientId: '555000111' });
    assert.deepEqual(await nextEvent(technician, 'client:offline'), { clientId: '555000111' });
    const { session, socket } = await env.guestHost();
    technician.emit('presence:subscribe', { clientId: session.clientId });
    assert.deepEqual(await nextEvent(technician, 'client:online'), { clientId: session.clientId });
    socket.disconnect();
    assert.deepEqual(await nextEvent(technician, 'client:offline'), { clientId: session.clientId });
  });

  test('GET /machines lists the names a test set, for the technician only', async () => {
    assert.equal((await env.admin('machines', { names: { 111: 'Poste de Léa' } })).status, 200);
    const token = env.standin.technicianToken;
    assert.deepEqual((await env.api('GET', '/machines', { token })).body, { data: [{ clientId: '111', name: 'Poste de Léa' }] });
    assert.equal((await env.api('GET', '/machines')).status, 401);
    assert.equal((await env.admin('machines', { names: { 1: 2 } })).status, 400);
  });

  test('the technician token is a JWT whose exp lies ahead', () => {
    const [, payload] = env.standin.technicianToken.split('.');
    const { exp } = JSON.parse(Buffer.from(payload, 'base64url').toString());
    assert.ok(exp * 1000 > Date.now());
  });

  test('any event can be emitted to a registered client', async () => {
    const technician = await env.technician('v-emit');
    assert.equal((await env.admin('emit', { clientId: 'v-emit', event: 'connection:request', payload: { hostId: 'x' } })).status, 200);
    assert.deepEqual(await nextEvent(technician, 'connection:request'), { hostId: 'x' });
    assert.equal((await env.admin('emit', { clientId: 'nobody', event: 'x' })).status, 404);
  });
});
