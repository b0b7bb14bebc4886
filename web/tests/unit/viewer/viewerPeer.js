// The viewer's side of an in-memory peer connection: it makes the offer and the channels. With
// `framesFlow`, its statistics count decoded frames as from a device whose screen is shown.

import { FakeChannel, FakePeerConnection } from '../host/fakePeer.js';

export class ViewerPeer extends FakePeerConnection {
  constructor(config, { framesFlow = false } = {}) {
    super(config);
    this.channels = [];
    this.framesFlow = framesFlow;
    this.frames = 0;
  }
  createDataChannel(label) {
    const c = new FakeChannel(label);
    this.channels.push(c);
    return c;
  }
  addTransceiver() {
    return { sender: { replaceTrack: async () => {} } };
  }
  async getStats() {
    if (!this.framesFlow) return new Map();
    this.frames += 10;
    return new Map([['v', { type: 'inbound-rtp', kind: 'video', framesDecoded: this.frames }]]);
  }
  async createOffer() {
    return { type: 'offer', sdp: 'v=0\r\no=offer\r\n' };
  }
  channel(label) {
    return this.channels.find((c) => c.label === label);
  }
}
