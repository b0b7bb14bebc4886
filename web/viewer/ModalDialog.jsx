// A dialog of the viewer that takes the keyboard: it is modal for assistive technologies, gets the
// focus when it opens (its first button), keeps Tab and Shift+Tab among its own controls, and
// answers Escape with `onCancel`. Enter and Space press the focused button as usual; while it is
// open the remote screen sends the device no key and no pointer event.

import { useEffect, useRef } from 'react';

const kFocusable = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function ModalDialog({ role = 'dialog', className, label, labelledBy, onCancel, children }) {
  const box = useRef(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    const before = document.activeElement;
    box.current?.querySelector(kFocusable)?.focus();
    return () => {
      if (before && typeof before.focus === 'function' && document.contains(before)) before.focus();
    };
  }, []);

  const onKeyDown = (e) => {
    if (e.key === 'Escape' && cancel.current) {
      e.preventDefault();
      cancel.current();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = [...box.current.querySelectorAll(kFocusable)];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at === items.length - 1 ? 0 : at + 1);
    e.preventDefault();
    items[next].focus();
  };

  return (
    <div className="viewer-modal-backdrop">
      <div ref={box} role={role} aria-modal="true" aria-label={label} aria-labelledby={labelledBy}
        className={`viewer-modal${className ? ` ${className}` : ''}`} onKeyDown={onKeyDown}>
        {children}
      </div>
    </div>
  );
}

/** Whether a keyboard dialog of the viewer is open in `doc`. */
export function modalOpen(doc = globalThis.document) {
  return doc?.querySelector?.('[aria-modal="true"]') != null;
}
