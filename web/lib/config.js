// Build-time settings of the pages (Vite environment variables). The defaults are the deployment's;
// tests and the local run build the pages with the loopback stand-in's addresses instead.

const env = import.meta.env ?? {};

function withoutTrailingSlash(url) {
  return url.replace(/\/+$/, '');
}

/** Base address of the service's API server, without a trailing slash. */
export const apiUrl = withoutTrailingSlash(env.VITE_TLP_API_URL || 'https://api.velmora.example');

/** Address of the signaling server. */
export const signalingUrl = withoutTrailingSlash(
  env.VITE_TLP_SIGNALING_URL || 'https://signal.velmora.example',
);

/** STUN server addresses, from a comma-separated list. */
export const stunUrls = (env.VITE_TLP_STUN_URLS || 'stun:stun.velmora.example:3478')
  .split(',')
  .map((url) => url.trim())
  .filter((url) => url !== '');

/** Version of this build of the program, as published in its package information. */
export const appVersion = '1.72.159';
