// The remote screen of a session: the device's video stream in a video element, or, without one,
// the "video" channel's JPEG frames drawn on a canvas at their decoded size; the technician's
// pointer, wheel and keys go to the device through `sendInput` unless `inputEnabled` is false.
// Pointer positions are mapped to the size the device reports (else the last JPEG frame's; none is
// sent before one is known); the surface shows the reported size in `data-device-size`.

import { forwardRef, useEffect, useImperativeHandle, useRef } from 'react';
import { buttonName, mapPointer, moveHandlers, MovePacer, pictureBox, remoteSize, wheelDelta } from './pointerInput.js';
import { EscapeHold, isSoundSelfTestKey, keepsKeyboard, keyMessage } from './viewerKeys.js';
import { modalOpen } from './ModalDialog.jsx';

/**
 * `stream`: the remote MediaStream or null; `frameSource`: object whose `onFrame` this screen
 * sets (frames of the "video" channel); `deviceSize`: the size the device reports; `inputEnabled`;
 * `sendInput` (event); `fullscreen` and `onLeaveFullscreen` for the Escape key; `onSoundSelfTest`
 * for Ctrl+Alt+Shift+A.
 */
export const RemoteScreen = forwardRef(function RemoteScreen(
  { stream, frameSource, deviceSize, inputEnabled, sendInput, fullscreen, onLeaveFullscreen, onPicture, onSoundSelfTest },
  ref,
) {
  const surfaceRef = useRef(null);
  const videoRef = useRef(null);
  const canvasRef = useRef(null);
  const frameSize = useRef(null);
  const live = useRef({});
  live.current = { stream, deviceSize, inputEnabled, sendInput, fullscreen, onLeaveFullscreen, onPicture, onSoundSelfTest };

  useEffect(() => {
    if (videoRef.current && videoRef.current.srcObject !== stream) videoRef.current.srcObject = stream ?? null;
  }, [stream]);

  // JPEG frames: the newest one waits while one decodes.
  useEffect(() => {
    if (!frameSource) return undefined;
    let decoding = false;
    let waiting = null;
    const draw = async (frame) => {
      decoding = true;
      try {
        const bitmap = await createImageBitmap(new Blob([frame.jpeg], { type: 'image/jpeg' }));
        const canvas = canvasRef.current;
        if (canvas && !live.current.stream) {
          if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
          if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
          canvas.getContext('2d').drawImage(bitmap, 0, 0);
          live.current.onPicture?.();
        }
        bitmap.close?.();
      } catch (error) {
        console.warn('[VIEWER] trame JPEG illisible', error);
      } finally {
        decoding = false;
        if (waiting !== null) {
          const next = waiting;
          waiting = null;
          draw(next);
        }
      }
    };
    frameSource.onFrame = (frame) => {
      frameSize.current = { width: frame.width, height: frame.height };
      if (decoding) waiting = frame;
      else draw(frame);
    };
    return () => {
      frameSource.onFrame = null;
    };
  }, [frameSource]);

  useImperativeHandle(ref, () => ({
    /** The canvas with the current picture (the video's frame drawn into it when there is a stream). */
    snapshotCanvas() {
      const canvas = canvasRef.current;
      const video = videoRef.current;
      if (live.current.stream && video && video.videoWidth > 0) {
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
        canvas.getContext('2d').drawImage(video, 0, 0);
      }
      return canvas;
    },
    /** Where the picture shows in the page ({left, top, width, height}), or null before one. */
    pictureBox() {
      const surface = surfaceRef.current;
      const video = videoRef.current;
      const canvas = canvasRef.current;
      if (!surface) return null;
      const size = live.current.stream
        ? { width: video?.videoWidth ?? 0, height: video?.videoHeight ?? 0 }
        : { width: canvas?.width ?? 0, height: canvas?.height ?? 0 };
      return pictureBox(surface.getBoundingClientRect(), size);
    },
    /** What a recording records: the remote stream, else the canvas captured at `fps`. */
    recordableStream(fps) {
      return live.current.stream ?? canvasRef.current?.captureStream?.(fps) ?? null;
    },
  }), []);

  // Pointer and wheel.
  useEffect(() => {
    const surface = surfaceRef.current;
    const send = (event) => live.current.inputEnabled && !modalOpen() && live.current.sendInput(event);
    const position = (e) => mapPointer(surface.getBoundingClientRect(), e.clientX, e.clientY,
      remoteSize(live.current.deviceSize, frameSize.current));
    const pacer = new MovePacer({
      now: () => performance.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
      send: (p) => send({ kind: 'mouse_move', x: p.x, y: p.y }),
    });
    const moves = moveHandlers((e) => {
      const p = live.current.inputEnabled ? position(e) : null;
      if (p !== null) pacer.move(p);
    });
    const onButton = (kind) => (e) => {
      const button = buttonName(e.button);
      const p = live.current.inputEnabled ? position(e) : null;
      if (button === null || p === null) return;
      e.preventDefault();
      if (kind === 'mouse_down') surface.focus();
      pacer.flushTo(p);
      send({ kind, button });
    };
    const onWheel = (e) => {
      if (!live.current.inputEnabled) return;
      e.preventDefault();
      send({ kind: 'mouse_wheel', delta: wheelDelta(e.deltaY) });
    };
    const noMenu = (e) => e.preventDefault();
    const down = onButton('mouse_down');
    const up = onButton('mouse_up');
    surface.addEventListener('pointerrawupdate', moves.pointerrawupdate);
    surface.addEventListener('pointermove', moves.pointermove);
    surface.addEventListener('pointerdown', down);
    surface.addEventListener('pointerup', up);
    surface.addEventListener('wheel', onWheel, { passive: false });
    surface.addEventListener('contextmenu', noMenu);
    return () => {
      pacer.cancel();
      surface.removeEventListener('pointerrawupdate', moves.pointerrawupdate);
      surface.removeEventListener('pointermove', moves.pointermove);
      surface.removeEventListener('pointerdown', down);
      surface.removeEventListener('pointerup', up);
      surface.removeEventListener('wheel', onWheel);
      surface.removeEventListener('contextmenu', noMenu);
    };
  }, []);

  // Keys, taken from the whole page unless a field or a keyboard dialog of the viewer has them.
  useEffect(() => {
    const send = (event) => live.current.sendInput(event);
    const escape = new EscapeHold({
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
      onLong: () => live.current.onLeaveFullscreen?.(),
      onShort: () => {
        if (!live.current.inputEnabled) return;
        send({ kind: 'key_down', keyCode: 27, key: 'Escape' });
        send({ kind: 'key_up', keyCode: 27 });
      },
    });
    const onKey = (down) => (e) => {
      if (isSoundSelfTestKey(e)) {
        e.preventDefault();
        if (down && !e.repeat) live.current.onSoundSelfTest?.();
        return;
      }
      if (keepsKeyboard(document.activeElement) || modalOpen()) return;
      if (e.key === 'Escape' && (live.current.fullscreen || escape.held)) {
        e.preventDefault();
        if (down) escape.down(e.timeStamp);
        else escape.up(e.timeStamp);
        return;
      }
      if (!live.current.inputEnabled) return;
      const message = keyMessage(e, down);
      if (message === null) return;
      e.preventDefault();
      send(message);
    };
    const keyDown = onKey(true);
    const keyUp = onKey(false);
    window.addEventListener('keydown', keyDown);
    window.addEventListener('keyup', keyUp);
    return () => {
      escape.cancel();
      window.removeEventListener('keydown', keyDown);
      window.removeEventListener('keyup', keyUp);
    };
  }, []);

  return (
    <div ref={surfaceRef} className="viewer-surface" tabIndex={-1} data-input={inputEnabled ? 'on' : 'off'}
      data-device-size={deviceSize ? `${deviceSize.width}x${deviceSize.height}` : ''}>
      <video ref={videoRef} className="viewer-video" autoPlay playsInline muted hidden={!stream}
        onLoadedData={() => onPicture?.()} />
      <canvas ref={canvasRef} className="viewer-canvas" hidden={Boolean(stream)} />
    </div>
  );
});

export default RemoteScreen;
