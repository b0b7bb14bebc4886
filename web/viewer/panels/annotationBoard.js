// The strokes of one session as the technician's page sees them: an AnnotationStore fed by the
// "annot" channel (the other technicians' strokes that the host relays, and the strokes it
// replays when a channel opens) and by this technician's own strokes, with the panel's choices
// (tool, colour, whether the pointer draws). Lives as long as the connection client, so strokes
// stay drawn while the panel is closed. Runs on the page's script thread.

import {
  ANNOT_PALETTE, AnnotationStore, isAnnotationColor, parseAnnotationMessage, serializeAnnotationMessage,
} from '../../lib/annotations.js';
import { ANNOT_TOOLS, clearMessage, StrokeDraft } from './strokeDraft.js';
import { ListenerSet } from '../../shared/listenerSet.js';

export class AnnotationBoard {
  /** `hub`: the client's ChannelHub; `viewerId`: this technician's id; `now` () → ms since 1970. */
  constructor({ hub, viewerId, now = () => Date.now() }) {
    this.hub = hub;
    this.viewerId = viewerId;
    this.now = now;
    this.store = new AnnotationStore();
    this.tool = ANNOT_TOOLS[0];
    this.color = ANNOT_PALETTE[0];
    this.drawing = false;
    this.listeners = new ListenerSet();
  }

  /** Listens to the "annot" channel; returns the function that stops it. */
  attach() {
    return this.hub.subscribe('annot', {
      // A new channel: the host replays what it keeps, our own strokes included.
      onOpen: () => {
        this.store.clearAll();
        this.changed();
      },
      onMessage: (data) => this.receive(data),
    });
  }

  receive(data) {
    if (typeof data !== 'string') return;
    let value;
    try {
      value = JSON.parse(data);
    } catch {
      return;
    }
    const message = parseAnnotationMessage(value, this.now());
    if (message === null) return;
    this.store.apply(message);
    this.changed();
  }

  /** Draws a message of this technician and sends it; whether the channel took it. */
  send(message) {
    this.store.apply(message);
    this.changed();
    try {
      return this.hub.send('annot', serializeAnnotationMessage(message));
    } catch (error) {
      console.warn('[VIEWER] annotation non envoyée :', error);
      return false;
    }
  }

  /** A stroke begun with the current tool and colour. */
  draft() {
    return new StrokeDraft({ tool: this.tool, color: this.color, viewerId: this.viewerId, now: this.now });
  }

  /** Takes away this technician's strokes, here and on the host. */
  clear() {
    return this.send(clearMessage(this.viewerId, this.now()));
  }

  /** The panel's choices: any of `tool`, `color`, `drawing`. */
  choose({ tool = this.tool, color = this.color, drawing = this.drawing }) {
    this.tool = ANNOT_TOOLS.includes(tool) ? tool : this.tool;
    this.color = isAnnotationColor(color) ? color : this.color;
    this.drawing = drawing === true;
    this.changed();
  }

  subscribe(listener) {
    return this.listeners.subscribe(listener);
  }

  changed() {
    this.listeners.notify();
  }
}
