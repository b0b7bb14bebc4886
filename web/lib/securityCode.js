// The security code both ends of a connection derive from its two DTLS certificate fingerprints:
// thirty digits in six groups of five. When the host's and the technician's codes match, nobody
// sits between them. The host and the technician's pages share this module, so the domain tag is
// written once.

/** Separates these codes from any other use of the same fingerprints; 11 ASCII characters. */
export const SECURITY_CODE_DOMAIN = 'tlp-sas-v01';

const kFingerprint = /^a=fingerprint:\S+[ \t]+([0-9a-f]{2}(?::[0-9a-f]{2})+)/im;
const kModulus = 10n ** 30n;

/** The fingerprint of a session description, colons removed, upper case; null when none. */
export function sdpFingerprint(sdp) {
  if (typeof sdp !== 'string') return null;
  const match = kFingerprint.exec(sdp);
  return match ? match[1].replaceAll(':', '').toUpperCase() : null;
}

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits. */
export async function sha256Hex(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The code of a connection from its local and remote session descriptions, the same whichever
 * end computes it; null when either holds no fingerprint.
 */
export async function computeSecurityCode(localSdp, remoteSdp, hash = sha256Hex) {
  const a = sdpFingerprint(localSdp);
  const b = sdpFingerprint(remoteSdp);
  if (a === null || b === null) return null;
  const [first, second] = a < b ? [a, b] : [b, a];
  const hex = await hash(`${SECURITY_CODE_DOMAIN}|${first}|${second}`);
  const digits = (BigInt(`0x${hex}`) % kModulus).toString().padStart(30, '0');
  return digits.match(/\d{5}/g).join(' ');
}
