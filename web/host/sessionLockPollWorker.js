// A page worker whose only job is a steady tick: timers of a worker keep their pace while the
// main window is minimised or hidden, so the host notices a session lock in time.
const kTickMs = 1200;

setInterval(() => {
  self.postMessage({ type: 'poll-tick', t: Date.now() });
}, kTickMs);
