// The technician's input messages ("hid" channel, type "hid") as input commands of the host, and
// the small verdicts of the control channel's privileged answers. Pure functions.

/** One Unicode code point that is neither a C0 control, DEL nor a C1 control. */
export function isPrintableKey(key) {
  if (typeof key !== 'string') return false;
  const points = [...key];
  if (points.length !== 1) return false;
  const cp = points[0].codePointAt(0);
  return cp >= 0x20 && !(cp >= 0x7f && cp <= 0x9f);
}

function numberOr(value, fallback) {
  return typeof value === 'number' ? value : fallback;
}

function buttonOf(message) {
  return message.button === undefined ? 'Left' : message.button;
}

/**
 * The one native call of an input message of kind mouse_*, key_*, lock_workstation or send_sas,
 * as { command, args }; null for a message that calls nothing. `origin` is the selected display's
 * top-left corner ({ x, y }) or null: the technician's coordinates are relative to it.
 */
export function inputCommand(message, origin) {
  switch (message.kind) {
    case 'mouse_move': {
      const x = (origin?.x ?? 0) + numberOr(message.x, 0);
      const y = (origin?.y ?? 0) + numberOr(message.y, 0);
      return { command: 'send_mouse_input', args: { event: { MoveAbsolute: { x, y } } } };
    }
    case 'mouse_down':
      return { command: 'send_mouse_input', args: { event: { ButtonDown: { button: buttonOf(message) } } } };
    case 'mouse_up':
      return { command: 'send_mouse_input', args: { event: { ButtonUp: { button: buttonOf(message) } } } };
    case 'mouse_wheel':
      return { command: 'send_mouse_input', args: { event: { Wheel: { delta: numberOr(message.delta, 0) } } } };
    case 'key_down':
      if (isPrintableKey(message.key)) return { command: 'inject_text', args: { text: message.key } };
      return { command: 'send_keyboard_input', args: { event: { KeyDown: { key_code: numberOr(message.keyCode, 0) } } } };
    case 'key_up':
      if (message.keyCode === undefined) return null;
      return { command: 'send_keyboard_input', args: { event: { KeyUp: { key_code: message.keyCode } } } };
    case 'lock_workstation':
      return { command: 'lock_workstation', args: {} };
    case 'send_sas':
      return { command: 'send_sas', args: {} };
    default:
      return null;
  }
}

/** The members of the "approve_uac_result" of a successful `approve_uac` call. */
export function approveUacAnswer(result) {
  if (result?.approved === true || result?.status === 1) return { ok: true };
  const message = typeof result?.message === 'string' ? result.message : '';
  let reason = 'failed';
  if (message.includes('opt-in requis')) reason = 'optin_disabled';
  else if (message.includes('[jit-refused]')) reason = 'jit_expired';
  else if (message.includes('[prompt-hidden]')) reason = 'prompt_hidden';
  return { ok: false, reason };
}

/** The error code the technician gets for a refused black-screen request. */
export function blackScreenErrorCode(errorText) {
  const text = String(errorText);
  if (text.includes('[unsupported]')) return 'unsupported';
  if (text.includes('[denied]')) return 'denied';
  return 'failed';
}

/** The install mode of an "install_app" request. */
export function installMode(mode, source) {
  if (mode === 'interactive' || mode === 'silent') return mode;
  return source === 'host_file_interactive' ? 'interactive' : 'silent';
}
