// The page side of the bridge, injected before any page script of the application's pages
// (it defines nothing in frames of other origins, nor in subframes).
//
//   window.__TLP_IPC__.invoke(name, args) -> Promise
//     `args` is a plain object (sent as JSON; a Channel inside it is sent as its reference) or an
//     ArrayBuffer / typed array (sent as raw bytes). The promise resolves with the command's JSON
//     value, or with an ArrayBuffer when the command answers raw bytes; it rejects with the error
//     text, a string ("Command foo not found", "Command plugin:x|y not allowed by ACL", the
//     command's own error text, or the transport's error message).
//
//   new window.__TLP_IPC__.Channel()
//     A channel object to hand to a command inside `args` ({onEvent: channel}). The native side
//     then sends it messages; `channel.onmessage = (message) => ...` receives each one, JSON values
//     or ArrayBuffers, in the order they were sent. Messages stop when the page goes away.
//
//   window.__TLP_IPC__.label
//     The label of the window that holds the page ("main", "session-2", ...).
//
//   Events that the program emits reach the page as DOM events on `window`:
//     window.addEventListener('tlp://host-shutdown', (e) => e.detail)
//
// Transport: once the program has handed this document its ticket, calls travel over one
// WebSocket to the program's loopback listener, bound to this window and this document (frames
// described in call_road.h); it carries every body a call may carry, so bulk stays out of
// DevTools. Until then, and while it is closed (the program then hands the document a new one):
// POST http://ipc.localhost/<name>?k=<key>[&raw=1], answered by the program itself. A body larger
// than any call may carry is refused here.
// The request is a "simple" cross-origin request (text/plain body, no custom header), so it needs
// no preflight round trip. A raw-byte reply is not carried back inside DevTools: the program lets
// the same request go on, inside the browser and unseen by the page, to its loopback listener,
// which serves those bytes once.
(() => {
  'use strict';
  if (window.top !== window || location.origin !== '@APP_ORIGIN@') return;
  if (Object.prototype.hasOwnProperty.call(window, '__TLP_IPC__')) return;
  const KEY = '@CALL_KEY@';
  const IPC = '@IPC_ORIGIN@/';
  const LABEL = @WINDOW_LABEL@;
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      this._next = 0;
      this._held = new Map();
      channels.set(this.id, this);
    }
    toJSON() {
      return '__CHANNEL__:' + this.id;
    }
  }

  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  }

  // Called by the program: message `index` of channel `id`. Messages are handed out in index
  // order even if they arrive out of it.
  function deliver(id, index, kind, data) {
    const channel = channels.get(id);
    if (!channel) return false;
    channel._held.set(index, kind === 'bytes' ? fromBase64(data) : data);
    while (channel._held.has(channel._next)) {
      const message = channel._held.get(channel._next);
      channel._held.delete(channel._next);
      channel._next++;
      try {
        channel.onmessage(message);
      } catch (e) {
        console.error(e);
      }
    }
    return true;
  }

  // The window's call connection (see "Transport"): open once its ticket came and the socket
  // opened; calls wait for their reply frame under their id.
  let road = null;
  const MAX_ROAD_FRAME = @MAX_ROAD_FRAME@;
  const MAX_CALL_BODY = @MAX_CALL_BODY@;
  const BODY_TOO_LARGE = @BODY_TOO_LARGE@;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Called by the program with the address that opens this document's connection, again with a
  // fresh one whenever that connection ended while the document stayed: the new one replaces it.
  function openRoad(address) {
    let socket;
    try {
      socket = new WebSocket(address);
    } catch {
      return false;
    }
    socket.binaryType = 'arraybuffer';
    const opening = {socket, open: false, pending: new Map(), next: 1};
    if (road) road.socket.close();
    road = opening;
    socket.onopen = () => {
      opening.open = true;
    };
    socket.onmessage = (event) => {
      // "<id> j\n<JSON>" comes as text (the browser decodes it far faster than a TextDecoder
      // would), "<id> b\n<bytes>" and "<id> e\n<error text>" as bytes.
      const text = typeof event.data === 'string';
      if (!text && !(event.data instanceof ArrayBuffer)) return;
      const frame = text ? null : new Uint8Array(event.data);
      const end = text ? event.data.indexOf('\n') : frame.indexOf(10);
      if (end < 0) return;
      const [id, kind] = (text ? event.data.slice(0, end) : decoder.decode(frame.subarray(0, end))).split(' ');
      const call = opening.pending.get(Number(id));
      if (!call) return;
      opening.pending.delete(Number(id));
      if (text) {
        try {
          call.resolve(JSON.parse(event.data.slice(end + 1)));
        } catch (e) {
          call.reject(String((e && e.message) || e));
        }
      } else if (kind === 'b') call.resolve(event.data.slice(end + 1));
      else call.reject(decoder.decode(frame.subarray(end + 1)));
    };
    socket.onclose = () => {
      // The calls it carried are lost with it; the next ones go through the fetch road until the
      // program hands this document the next connection.
      opening.open = false;
      if (road === opening) road = null;
      for (const call of opening.pending.values()) call.reject('Connexion des appels fermée');
      opening.pending.clear();
    };
    return true;
  }

  // The body of a call as it travels: JSON text, or the bytes of a raw-byte argument.
  function bodyOf(args, raw) {
    if (!raw) return JSON.stringify(args ?? {});
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return new Uint8Array(args);
  }

  // Its size in bytes (a JSON text in UTF-8, which takes at least a byte per UTF-16 unit and at
  // most three), counted only when it may matter, and without a copy of a text that may be huge.
  function sizeOf(body) {
    if (typeof body !== 'string') return body.byteLength;
    if (body.length * 3 <= MAX_CALL_BODY) return body.length;
    let size = 0;
    for (let i = 0; i < body.length; i++) {
      const unit = body.charCodeAt(i);
      if (unit < 0x80) size += 1;
      else if (unit < 0x800) size += 2;
      else if (unit >= 0xd800 && unit < 0xdc00 && (body.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        size += 4;
        i++;
      } else size += 3;  // a lone surrogate is sent as U+FFFD
    }
    return size;
  }

  // One call over the connection, or null when it is not open or the call's head does not fit
  // in a frame (the fetch road then answers it).
  function sendOverRoad(name, body, size) {
    if (!road || !road.open) return null;
    const id = road.next;
    const head = id + ' ' + encodeURIComponent(name) + '\n';
    if (head.length * 3 + size > MAX_ROAD_FRAME) return null;
    road.next++;
    let frame;
    if (typeof body !== 'string') {
      const headBytes = encoder.encode(head);
      frame = new Uint8Array(headBytes.length + body.byteLength);
      frame.set(headBytes, 0);
      frame.set(body, headBytes.length);
    } else {
      frame = head + body;
    }
    const current = road;
    return new Promise((resolve, reject) => {
      current.pending.set(id, {resolve, reject});
      current.socket.send(frame);
    });
  }

  async function invoke(name, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const body = bodyOf(args, raw);
    const size = sizeOf(body);
    // A body larger than any call may carry is refused as the program would refuse it, without
    // sending it anywhere.
    if (size > MAX_CALL_BODY) {
      throw BODY_TOO_LARGE.replace('{size}', String(size)).replace('{command}', () => name);
    }
    const carried = sendOverRoad(name, body, size);
    if (carried) return carried;
    const url = IPC + encodeURIComponent(name) + '?k=' + KEY + (raw ? '&raw=1' : '');
    let response;
    try {
      response = await fetch(url, {method: 'POST', body, cache: 'no-store'});
    } catch (e) {
      throw String((e && e.message) || e);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
    return response.json();
  }

  // A window's document leaves the application only by the program's doing: a navigation of the
  // page elsewhere (another origin, about:blank, data:) is cancelled here, before the page is
  // asked to unload, so its unload work never runs for a navigation that cannot happen.
  if (window.navigation) {
    window.navigation.addEventListener('navigate', (event) => {
      if (!event.cancelable || event.downloadRequest !== null) return;
      let origin = 'null';
      try {
        origin = new URL(event.destination.url).origin;
      } catch {
        // not a URL: cancelled like any other destination
      }
      if (origin !== '@APP_ORIGIN@') event.preventDefault();
    });
  }

  // The window's close button asks the page first; the program turns that question into a close
  // request its hooks may refuse (the page's own navigations pass).
  window.addEventListener('beforeunload', (event) => {
    event.preventDefault();
    event.returnValue = '';
  });

  Object.defineProperty(window, '__TLP_IPC__', {
    value: Object.freeze({invoke, Channel, label: LABEL, __deliver: deliver, __road: openRoad}),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
