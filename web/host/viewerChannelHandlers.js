// The handlers of the data channels whose protocols belong to other parts of the host: each entry
// is a factory (peer, channel) → handler, set by the module that runs that channel. Until a
// module registers its factory, the peer keeps the channel and applies its filters, and the
// channel's messages go nowhere.
//
//   file  → { onString(text), onBinary(bytes), dispose(reason) }   file transfer
//   clip  → { onMessage(data), dispose() }                          clipboard sync
//   term  → { onString(text), dispose() }                           terminal (terminalChannel.js)
//   procs → { onString(text), dispose() }                           processes and services
//   annot → (sets up the channel itself)                             annotations

export const viewerChannelHandlers = {
  file: null,
  clip: null,
  term: null,
  procs: null,
  annot: null,
};
