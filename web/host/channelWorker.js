// The worker that reads one technician's data channel for the host page (channelInWorker.js):
// it says it runs, then its first message brings the channel, the later ones the page's sends,
// close and batch acks.
import { ChannelPump } from './channelInWorker.js';

let pump = null;

self.onmessage = (event) => {
  if (pump) pump.fromPage(event.data);
  else pump = new ChannelPump(event.data.channel, (message, transfer = []) => self.postMessage(message, transfer));
};

self.postMessage({ ready: true });
