// Browser script shared by the test pages that open WebRTC connections: only candidates on a
// loopback address are sent or applied, so that connectivity checks never leave loopback.
window.isLoopbackCandidate = (init) => {
  const text = typeof init === 'string' ? init : init?.candidate;
  if (typeof text !== 'string') return false;
  // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
  const address = text.replace(/^a=/, '').split(' ')[4] ?? '';
  return address.startsWith('127.') || address === '::1';
};
