// An in-memory "file" channel between two engines and a fake native side keeping its disk, write
// sessions and partial files in maps, for the file channel's tests.
import { FileChannelEngine } from '../../../shared/fileChannelEngine.js';

export function bytesOf(n, seed = 1) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i += 1) out[i] = (i * 31 + seed) & 0xff;
  return out;
}

/** The native commands of one side; `disk` maps paths to bytes. */
export function fakeNative(disk = new Map(), { folder = '/home/u/Downloads', home = '/home/u' } = {}) {
  const sessions = new Map();
  const native = {
    disk,
    calls: [],
    fail: {},
    readLimit: null,
    shortReads: new Set(),
    // The loopback intake of a write session, when `intakes` is set: its address and the bodies
    // posted there, which must come in order.
    intakes: null,
    posted: [],
    // Posts left unanswered, by the offset they start at: 'taken' (written all the same) or 'lost'.
    unanswered: new Map(),
    // How long each write takes (a slow disk), in the fake timers' milliseconds.
    writeMs: 0,
    post: async (address, at, bytes) => {
      native.posted.push([address, at, bytes.length]);
      if (native.fail.post) throw native.fail.post;
      const [, transferId] = address.split('#');
      const s = sessions.get(transferId);
      const had = native.intakes.get(address) ?? 0;
      if (!s || s.intakeEnded || at !== had) throw `refusé à ${at}`;
      const unanswered = native.unanswered.get(at);
      if (unanswered !== 'lost') {
        native.intakes.set(address, had + bytes.length);
        s.intakeTaken = had + bytes.length;
        await native.invoke('ft_write_chunk', { transferId, dataB64: Buffer.from(bytes).toString('base64') });
      }
      if (unanswered) throw Object.assign(new Error('Failed to fetch'), { unanswered: true });
    },
    invoke: async (command, args) => {
      native.calls.push([command, args]);
      if (native.fail[command]) throw native.fail[command];
      switch (command) {
        case 'list_drives':
          return { entries: [{ name: '/' }] };
        case 'get_home_directory':
          return home;
        case 'get_desktop_directory':
          return '/home/u/Desktop';
        case 'get_tlp_logs_directory':
          return '/home/u/.local/share/tlp';
        case 'list_directory': {
          // The files held directly in that folder.
          const prefix = `${args.path}/`;
          const items = [...disk]
            .filter(([path]) => path.startsWith(prefix) && !path.slice(prefix.length).includes('/'))
            .map(([path, bytes]) => ({ name: path.slice(prefix.length), path, is_directory: false, size: bytes.length }));
          return { path: args.path, parent_path: null, items, total_files: items.length, total_folders: 0 };
        }
        case 'create_directory':
          return `${args.parent}/${args.name}`;
        case 'get_file_info': {
          const bytes = disk.get(args.path);
          if (!bytes) throw 'Fichier introuvable';
          return { name: args.path.split('/').pop(), size: bytes.length };
        }
        case 'ft_read_chunk': {
          const bytes = disk.get(args.path) ?? new Uint8Array(0);
          // A read at an offset of `shortReads` answers half of what it was asked, once.
          const len = native.shortReads.delete(args.offset) ? args.len / 2 : args.len;
          const end = Math.min(bytes.length, native.readLimit ?? Infinity, args.offset + len);
          return Buffer.from(bytes.subarray(args.offset, Math.max(args.offset, end))).toString('base64');
        }
        case 'ft_open_write': {
          const dir = args.destDir ?? folder;
          let path = `${dir}/${args.filename}.${args.transferId}.tlppart`;
          let held = new Uint8Array(0);
          if (args.resumePath !== undefined) {
            path = args.resumePath;
            held = (disk.get(path) ?? new Uint8Array(0)).subarray(0, args.resumeOffset ?? 0);
          }
          disk.set(path, held);
          sessions.set(args.transferId, { path, final: `${dir}/${args.filename}`, total: args.total });
          return path;
        }
        case 'ft_write_intake':
          return native.intakes ? `intake#${args.transferId}` : null;
        case 'ft_write_chunk': {
          if (native.writeMs > 0) await new Promise((resolve) => setTimeout(resolve, native.writeMs));
          const s = sessions.get(args.transferId);
          if (!s) throw 'Aucune écriture en cours';
          let add = new Uint8Array(Buffer.from(args.dataB64, 'base64'));
          if (args.intakeAt !== undefined) {
            // The intake ends; what it took of this chunk is not written twice.
            s.intakeEnded = true;
            add = add.subarray((s.intakeTaken ?? 0) - args.intakeAt);
          }
          // Appended in place while the session's own buffer has room, else into one twice as
          // large: a long file is not copied again with every chunk.
          const old = disk.get(s.path);
          const end = old.length + add.length;
          let next;
          if (s.buffer === old.buffer && old.byteOffset === 0 && old.buffer.byteLength >= end) {
            next = new Uint8Array(old.buffer, 0, end);
          } else {
            s.buffer = new ArrayBuffer(Math.max(end, 2 * old.length));
            next = new Uint8Array(s.buffer, 0, end);
            next.set(old);
          }
          next.set(add, old.length);
          disk.set(s.path, next);
          return next.length;
        }
        case 'ft_close_write': {
          const s = sessions.get(args.transferId);
          sessions.delete(args.transferId);
          disk.set(s.final, disk.get(s.path));
          disk.delete(s.path);
          return s.final;
        }
        case 'ft_suspend_write': {
          const s = sessions.get(args.transferId);
          sessions.delete(args.transferId);
          const bytes = disk.get(s.path)?.length ?? 0;
          if (bytes === 0) {
            disk.delete(s.path);
            throw 'Aucun octet reçu — rien à reprendre.';
          }
          return { path: s.path, bytes };
        }
        case 'ft_abort_write': {
          const s = sessions.get(args.transferId);
          sessions.delete(args.transferId);
          if (s) disk.delete(s.path);
          return null;
        }
        case 'ft_discard_partial':
          disk.delete(args.path);
          return null;
        case 'ft_find_partial': {
          for (const [path, bytes] of disk) {
            if (path.startsWith(`${args.destDir ?? folder}/${args.filename}.`) && path.endsWith('.tlppart')) {
              return { path, bytes: bytes.length };
            }
          }
          return null;
        }
        default:
          throw `unknown ${command}`;
      }
    },
    sessions,
  };
  return native;
}

/**
 * Two engines joined by an in-memory ordered channel: each direction queues its frames, and a pump
 * (a 5 ms timer) delivers `rate` bytes a millisecond; the queued bytes are the sender's buffered
 * amount. `held` stops the pump; `drop(from, frame)` loses frames on the way.
 */
export function channelPair({ hostDisk, viewerDisk, hostOptions = {}, viewerOptions = {}, rate = 256 * 1024 } = {}) {
  const pair = { frames: [], held: false, rate, progress: [], hostProgress: [], drop: () => false };
  const host = fakeNative(hostDisk);
  const viewer = fakeNative(viewerDisk, { folder: '/home/t/Downloads' });
  const queues = { host: [], viewer: [] };
  const queued = { host: 0, viewer: 0 };
  const sizeOf = (frame) => (typeof frame === 'string' ? frame.length : frame.length);
  const deliver = (target, frame) => {
    if (typeof frame === 'string') target.onString(frame);
    else target.onBinary(frame.buffer.slice(frame.byteOffset, frame.byteOffset + frame.byteLength));
  };
  const link = (from) => (frame) => {
    if (pair.closed) throw new Error('channel closed');
    pair.frames.push([from, typeof frame === 'string' ? JSON.parse(frame) : frame.length]);
    if (pair.drop(from, frame)) return;
    const copy = typeof frame === 'string' ? frame : frame.slice();
    queues[from].push(copy);
    queued[from] += sizeOf(copy);
  };
  const pump = setInterval(() => {
    if (pair.held || pair.closed) return;
    for (const from of ['host', 'viewer']) {
      const to = from === 'host' ? pair.viewerEngine : pair.hostEngine;
      let budget = pair.rate * 5;
      while (queues[from].length > 0 && budget > 0) {
        const frame = queues[from].shift();
        queued[from] -= sizeOf(frame);
        budget -= sizeOf(frame);
        deliver(to, frame);
      }
    }
  }, 5);
  pair.stop = () => clearInterval(pump);
  pair.hostNative = host;
  pair.viewerNative = viewer;
  pair.partials = [];
  pair.incoming = [];
  pair.interrupted = [];
  pair.hostEngine = new FileChannelEngine({
    hostSide: true,
    send: link('host'),
    invoke: host.invoke,
    bufferedAmount: () => queued.host,
    onIncomingPartial: (record) => pair.incoming.push(record),
    onProgress: (event) => pair.hostProgress.push(event),
    ...hostOptions,
  });
  pair.viewerEngine = new FileChannelEngine({
    hostSide: false,
    send: link('viewer'),
    invoke: viewer.invoke,
    bufferedAmount: () => queued.viewer,
    onProgress: (event) => pair.progress.push(event),
    onPartial: (record) => pair.partials.push(record),
    onSendInterrupted: (intent) => pair.interrupted.push(intent),
    log: () => {},
    ...viewerOptions,
  });
  pair.sent = (from, t) => pair.frames.filter(([f, m]) => f === from && (t === undefined || m?.t === t)).map(([, m]) => m);
  pair.finals = () => pair.progress.filter((e) => e.status !== 'active');
  return pair;
}
