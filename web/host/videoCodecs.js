// The video codec of a technician's connection: what the offer proposes, which codec the host
// prefers, the offer and answer rewritten so that it leads the video payload list, and the order
// of the sender's codec preferences (hardware-friendly H.264 profiles first). Pure functions.

const kResilience = /rtx|red|ulpfec|flexfec/i;

/** The lines of an SDP text; the separator may be CR LF or LF. */
function sdpLines(sdp) {
  return sdp.split(/\r?\n/);
}

/** Calls `visit(line, index)` for every line inside an "m=video" section. */
function forEachVideoLine(lines, visit) {
  let inVideo = false;
  lines.forEach((line, index) => {
    if (line.startsWith('m=')) inVideo = line.startsWith('m=video');
    if (inVideo) visit(line, index);
  });
}

const kRtpmap = /^a=rtpmap:(\d+)\s+([^/\s]+)/i;
const kProfileLevel = /^a=fmtp:.*profile-level-id=([0-9a-f]{6})(?![0-9a-f])/i;

/**
 * What the offer proposes for video, for the log: the payload names of its rtpmap lines without
 * the resilience formats, then one "  fmtp profile-level-id=…" entry per H.264 format line.
 */
export function offeredVideoCodecs(sdp) {
  const names = [];
  const profiles = [];
  forEachVideoLine(sdpLines(sdp), (line) => {
    const rtpmap = kRtpmap.exec(line);
    if (rtpmap && !kResilience.test(rtpmap[2])) names.push(rtpmap[2]);
    const fmtp = kProfileLevel.exec(line);
    if (fmtp) profiles.push(`  fmtp profile-level-id=${fmtp[1]}`);
  });
  return [...names, ...profiles];
}

/** "AV1" when it is enabled here and offered, else "VP9". */
export function chooseVideoCodec(offeredNames, av1Enabled) {
  if (av1Enabled && offeredNames.some((name) => name.toUpperCase() === 'AV1')) return 'AV1';
  return 'VP9';
}

/**
 * The SDP with every payload type of `codec` moved to the front of each m=video line (in the
 * line's own order), lines joined with CR LF; unchanged when the codec is not there.
 * Returns { sdp, payloadTypes } (payloadTypes empty when unchanged).
 */
export function preferVideoCodec(sdp, codec) {
  const lines = sdpLines(sdp);
  const wanted = codec.toLowerCase();
  const payloadTypes = [];
  forEachVideoLine(lines, (line) => {
    const rtpmap = kRtpmap.exec(line);
    if (rtpmap && rtpmap[2].toLowerCase() === wanted) payloadTypes.push(rtpmap[1]);
  });
  if (payloadTypes.length === 0) return { sdp, payloadTypes };
  const preferred = new Set(payloadTypes);
  const rewritten = lines.map((line) => {
    if (!line.startsWith('m=video')) return line;
    const fields = line.split(' ');
    const formats = fields.slice(3);
    return [
      ...fields.slice(0, 3),
      ...formats.filter((pt) => preferred.has(pt)),
      ...formats.filter((pt) => !preferred.has(pt)),
    ].join(' ');
  });
  return { sdp: rewritten.join('\r\n'), payloadTypes };
}

function codecRank(codec) {
  const mime = (codec.mimeType ?? '').toLowerCase();
  const fmtp = (codec.sdpFmtpLine ?? '').toLowerCase();
  if (mime === 'video/h264') {
    if (!fmtp.includes('packetization-mode=1')) return 7;
    if (fmtp.includes('profile-level-id=64')) return 0;
    if (fmtp.includes('profile-level-id=f4')) return 1;
    if (fmtp.includes('profile-level-id=4d')) return 2;
    return 6;
  }
  if (mime === 'video/vp9') return 3;
  if (mime === 'video/vp8') return 4;
  return 5;
}

/**
 * The sender's codec preferences: the receiver's video capabilities ranked (stable), the
 * resilience formats (rtx, red, ulpfec, flexfec) last in their own order.
 */
export function rankVideoCodecs(capabilities) {
  const resilience = capabilities.filter((c) => kResilience.test(c.mimeType ?? ''));
  const media = capabilities.filter((c) => !kResilience.test(c.mimeType ?? ''));
  const ranked = media.map((codec, index) => ({ codec, index, rank: codecRank(codec) }));
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index);
  return [...ranked.map((r) => r.codec), ...resilience];
}
