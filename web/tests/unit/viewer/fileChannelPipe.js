// One "file" channel between the viewer's transfers and a host engine for the viewer's tests:
// frames cross on the event loop, and the bytes not delivered yet are the sender's buffered
// amount, so a sender above the drain level waits for the clock. The host's bytes beyond `limit`
// are held back; `cut()` loses the channel as a broken connection does; `host` is the host's
// engine.
import { FileChannelEngine } from '../../../shared/fileChannelEngine.js';

const toBuffer = (f) => (typeof f === 'string' ? f : f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength));
const sizeOf = (data) => (typeof data === 'string' ? data.length : data.byteLength);

export function filePipe(hostNative, limit = Infinity) {
  let delivered = 0;
  let hostBuffered = 0;
  const channel = {
    label: 'file',
    readyState: 'connecting',
    bufferedAmount: 0,
    sent: [],
    send(frame) {
      if (this.readyState !== 'open') throw new Error('channel not open');
      this.sent.push(typeof frame === 'string' ? JSON.parse(frame) : frame.length);
      const data = toBuffer(frame);
      this.bufferedAmount += sizeOf(data);
      setTimeout(() => {
        this.bufferedAmount -= sizeOf(data);
        if (typeof data === 'string') host.onString(data);
        else host.onBinary(data);
      }, 0);
    },
    open() {
      this.readyState = 'open';
      this.onopen?.();
    },
    cut() {
      this.readyState = 'closed';
      host.dispose('Session fermée pendant un transfert');
      this.onclose?.();
    },
  };
  const host = new FileChannelEngine({
    hostSide: true,
    send: (frame) => {
      if (channel.readyState !== 'open') return;
      const data = toBuffer(frame);
      if (delivered >= limit) return;
      if (typeof data !== 'string') delivered += data.byteLength;
      hostBuffered += sizeOf(data);
      setTimeout(() => {
        hostBuffered -= sizeOf(data);
        if (channel.readyState === 'open') channel.onmessage?.({ data });
      }, 0);
    },
    invoke: hostNative.invoke,
    bufferedAmount: () => hostBuffered,
    log: () => {},
  });
  channel.host = host;
  return channel;
}
