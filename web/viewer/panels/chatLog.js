// The session's chat, kept while the chat panel is closed: messages of the device's user
// ("chat" on "hid") and the technician's own, in order.

export function createChatLog(bus, now = () => Date.now()) {
  let messages = [];
  const listeners = new Set();
  const push = (from, text) => {
    messages = [...messages, { from, text, at: now() }];
    for (const fn of [...listeners]) fn(messages);
  };
  return {
    /** Starts taking the device's messages from the bus; returns the function that stops it. */
    attach: () => bus.on('chat', (m) => {
      if (m.text !== undefined && m.text !== null) push('remote', String(m.text));
    }),
    messages: () => messages,
    /** Sends a text; kept in the log only when the channel took it. */
    send(client, text) {
      const value = String(text).trim();
      if (value === '' || !client.sendChat(value)) return false;
      push('self', value);
      return true;
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}
