import { describe, expect, test } from 'vitest';
import { chooseVideoCodec, offeredVideoCodecs, preferVideoCodec, rankVideoCodecs } from '../../../host/videoCodecs.js';

const offer = [
  'v=0',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111 96',
  'a=rtpmap:111 opus/48000/2',
  'a=rtpmap:96 VP9/90000',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 45 100 101',
  'a=rtpmap:96 VP8/90000',
  'a=rtpmap:97 rtx/90000',
  'a=rtpmap:98 VP9/90000',
  'a=rtpmap:99 H264/90000',
  'a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
  'a=rtpmap:45 AV1/90000',
  'a=rtpmap:100 vp9/90000',
  'a=rtpmap:101 ulpfec/90000',
  'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
  'a=rtpmap:120 VP9/90000',
  '',
].join('\r\n');

describe('offered codecs', () => {
  test('names of the video section without resilience formats, then H.264 profiles', () => {
    expect(offeredVideoCodecs(offer)).toEqual(['VP8', 'VP9', 'H264', 'AV1', 'vp9', '  fmtp profile-level-id=42e01f']);
  });

  test.each([
    ['AV1 enabled and offered', ['VP8', 'av1'], true, 'AV1'],
    ['AV1 enabled, not offered', ['VP8', 'VP9'], true, 'VP9'],
    ['AV1 offered, not enabled', ['AV1', 'VP9'], false, 'VP9'],
    ['neither offered', ['H264'], false, 'VP9'],
  ])('%s', (_, names, enabled, want) => {
    expect(chooseVideoCodec(names, enabled)).toBe(want);
  });
});

describe('reordering the video payload list', () => {
  test('every payload type of the codec goes first, in the line order; other sections untouched', () => {
    const { sdp, payloadTypes } = preferVideoCodec(offer, 'VP9');
    expect(payloadTypes).toEqual(['98', '100']);
    const lines = sdp.split('\r\n');
    expect(lines).toContain('m=video 9 UDP/TLS/RTP/SAVPF 98 100 96 97 99 45 101');
    expect(lines).toContain('m=audio 9 UDP/TLS/RTP/SAVPF 111 96');
    expect(sdp.endsWith('\r\n')).toBe(true);
  });

  test('an offer without the codec is returned as it was, separators included', () => {
    const lf = 'v=0\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=rtpmap:96 H264/90000\n';
    expect(preferVideoCodec(lf, 'VP9')).toEqual({ sdp: lf, payloadTypes: [] });
  });

  test('LF-separated input comes out with CR LF', () => {
    const lf = 'v=0\nm=video 9 UDP/TLS/RTP/SAVPF 96 98\na=rtpmap:96 H264/90000\na=rtpmap:98 VP9/90000';
    expect(preferVideoCodec(lf, 'vp9').sdp).toBe(
      'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 98 96\r\na=rtpmap:96 H264/90000\r\na=rtpmap:98 VP9/90000',
    );
  });
});

describe('codec preferences', () => {
  const c = (mimeType, sdpFmtpLine) => ({ mimeType, clockRate: 90000, ...(sdpFmtpLine ? { sdpFmtpLine } : {}) });
  test('hardware-friendly H.264 first, resilience formats last in their order', () => {
    const caps = [
      c('video/rtx'),
      c('video/VP8'),
      c('video/H264', 'level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=640c1f'),
      c('video/VP9', 'profile-id=0'),
      c('video/H264', 'packetization-mode=1;profile-level-id=42e01f'),
      c('video/AV1'),
      c('video/red'),
      c('video/H264', 'packetization-mode=1;profile-level-id=4d001f'),
      c('video/H264', 'packetization-mode=1;profile-level-id=F4001f'),
      c('video/H264', 'packetization-mode=1;profile-level-id=640c1f'),
      c('video/VP9', 'profile-id=2'),
      c('video/ulpfec'),
    ];
    expect(rankVideoCodecs(caps).map((x) => `${x.mimeType} ${x.sdpFmtpLine ?? ''}`.trim())).toEqual([
      'video/H264 packetization-mode=1;profile-level-id=640c1f',
      'video/H264 packetization-mode=1;profile-level-id=F4001f',
      'video/H264 packetization-mode=1;profile-level-id=4d001f',
      'video/VP9 profile-id=0',
      'video/VP9 profile-id=2',
      'video/VP8',
      'video/AV1',
      'video/H264 packetization-mode=1;profile-level-id=42e01f',
      'video/H264 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=640c1f',
      'video/rtx',
      'video/red',
      'video/ulpfec',
    ]);
  });
});
