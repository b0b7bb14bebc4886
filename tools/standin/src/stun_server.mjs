// A STUN binding responder on a loopback UDP port, so that the pages' STUN list names a server of
// ours and never a public one. It answers binding requests with the sender's address; it relays
// nothing (there is no TURN here).
import { createSocket } from 'node:dgram';
import { isIP } from 'node:net';
import stun from '@msimerson/stun';

const { STUN_BINDING_RESPONSE, STUN_EVENT_BINDING_REQUEST } = stun.constants;

export async function startStunServer(host, port, log) {
  const socket = createSocket(isIP(host) === 6 ? 'udp6' : 'udp4');
  const server = stun.createServer({ type: isIP(host) === 6 ? 'udp6' : 'udp4', socket });
  server.on(STUN_EVENT_BINDING_REQUEST, (request, rinfo) => {
    const response = stun.createMessage(STUN_BINDING_RESPONSE, request.transactionId);
    response.addXorAddress(rinfo.address, rinfo.port);
    server.send(response, rinfo.port, rinfo.address);
    log.add({ kind: 'stun', event: 'binding', from: `${rinfo.address}:${rinfo.port}` });
  });
  // A malformed datagram or a refused send must not end the stand-in.
  server.on('error', () => {});
  await new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind(port, host === 'localhost' ? '127.0.0.1' : host, () => {
      socket.off('error', reject);
      socket.on('error', () => {});
      resolve();
    });
  });
  return {
    url: `stun:${host.includes(':') ? `[${host}]` : host}:${socket.address().port}`,
    close: () => new Promise((resolve) => socket.close(resolve)),
  };
}
