// The data channels of one viewer session seen by the panels: each panel subscribes to a channel
// by its label and hears its messages, its opening and its closing, across reconnections (a new
// channel of the same label takes the old one's place).

export class ChannelHub {
  constructor() {
    this.channels = new Map();
    this.listeners = new Map();
  }

  /** Takes `channel` as the current one of its label. */
  adopt(channel) {
    const label = channel.label;
    this.channels.set(label, channel);
    channel.onopen = () => this.notify(label, 'onOpen');
    channel.onclose = () => {
      if (this.channels.get(label) !== channel) return;
      this.channels.delete(label);
      this.notify(label, 'onClose');
    };
    channel.onmessage = (e) => this.notify(label, 'onMessage', e.data);
  }

  /** The channel of `label` is going away (the connection is being dropped). */
  forget(label) {
    if (!this.channels.delete(label)) return;
    this.notify(label, 'onClose');
  }

  notify(label, kind, data) {
    for (const listener of [...(this.listeners.get(label) ?? [])]) {
      try {
        listener[kind]?.(data);
      } catch (e) {
        console.warn(`[VIEWER] canal ${label} :`, e);
      }
    }
  }

  /** Listens to `label` ({onMessage, onOpen, onClose}); returns the function that stops it. */
  subscribe(label, listener) {
    if (!this.listeners.has(label)) this.listeners.set(label, new Set());
    this.listeners.get(label).add(listener);
    return () => this.listeners.get(label)?.delete(listener);
  }

  isOpen(label) {
    return this.channels.get(label)?.readyState === 'open';
  }

  /** Sends on the open channel of `label`; whether it was sent. Throws what the channel throws. */
  send(label, data) {
    const channel = this.channels.get(label);
    if (!channel || channel.readyState !== 'open') return false;
    channel.send(data);
    return true;
  }
}
