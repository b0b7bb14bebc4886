// The viewer toolbar's icons: small 24-unit line drawings, drawn in the button's text colour.

const kPaths = {
  hangUp: ['M3 14.5c5.5-5 12.5-5 18 0l-2 2.5-3.5-1.5v-2.3a11 11 0 0 0-7 0v2.3L5 17z'],
  shield: ['M12 3l7 3v5c0 4.5-3 8.3-7 10-4-1.7-7-5.5-7-10V6z', 'M9 12l2 2 4-4'],
  monitor: ['M3 5h18v11H3z', 'M8 20h8', 'M12 16v4'],
  expand: ['M4 9V4h5', 'M20 9V4h-5', 'M4 15v5h5', 'M20 15v5h-5'],
  shrink: ['M9 4v5H4', 'M15 4v5h5', 'M9 20v-5H4', 'M15 20v-5h5'],
  gauge: ['M4 17a8 8 0 1 1 16 0', 'M12 17l4-5'],
  camera: ['M4 8h3l2-3h6l2 3h3v11H4z', 'M12 16a3 3 0 1 0 0-6 3 3 0 0 0 0 6z'],
  record: ['M12 18a6 6 0 1 0 0-12 6 6 0 0 0 0 12z'],
  stop: ['M7 7h10v10H7z'],
  trash: ['M5 7h14', 'M10 7V4h4v3', 'M7 7l1 13h8l1-13'],
  eye: ['M2 12s3.5-6 10-6 10 6 10 6-3.5 6-10 6S2 12 2 12z', 'M12 14.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z'],
  lock: ['M6 11h12v9H6z', 'M9 11V8a3 3 0 0 1 6 0v3'],
  screenOff: ['M3 5h18v11H3z', 'M8 20h8', 'M4 4l16 16'],
  mic: ['M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z', 'M6 11a6 6 0 0 0 12 0', 'M12 17v3'],
  speaker: ['M4 10h4l5-4v12l-5-4H4z', 'M16 9a4 4 0 0 1 0 6', 'M18.5 6.5a7.5 7.5 0 0 1 0 11'],
  clipboard: ['M8 5h8v3H8z', 'M6 6H5v15h14V6h-1'],
  folder: ['M3 6h6l2 2h10v11H3z'],
  list: ['M8 6h12', 'M8 12h12', 'M8 18h12', 'M4 6h.01', 'M4 12h.01', 'M4 18h.01'],
  terminal: ['M3 5h18v14H3z', 'M7 10l3 2-3 2', 'M12 15h5'],
  chip: ['M7 7h10v10H7z', 'M10 3v4', 'M14 3v4', 'M10 17v4', 'M14 17v4', 'M3 10h4', 'M3 14h4', 'M17 10h4', 'M17 14h4'],
  script: ['M6 3h9l4 4v14H6z', 'M9 12h7', 'M9 16h7', 'M9 8h3'],
  spark: ['M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z'],
  download: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
  power: ['M12 3v9', 'M6.5 6.5a8 8 0 1 0 11 0'],
  chat: ['M4 5h16v11H9l-5 4z'],
  pen: ['M4 20l4-1 11-11-3-3L5 16z', 'M14 6l3 3'],
  pulse: ['M3 12h4l2-5 4 10 2-5h6'],
  keys: ['M3 7h18v10H3z', 'M7 10.5h.01', 'M11 10.5h.01', 'M15 10.5h.01', 'M8 14h8'],
  summary: ['M5 4h14v16H5z', 'M8 8h8', 'M8 12h8', 'M8 16h5'],
  retry: ['M20 12a8 8 0 1 1-2.3-5.7', 'M20 4v5h-5'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  folderOpen: ['M3 6h6l2 2h10v11H3z', 'M12 11v5', 'M9.5 13.5L12 11l2.5 2.5'],
};

/** An icon of the toolbar, hidden from assistive technologies (the button carries the name). */
export function Icon({ name }) {
  return (
    <svg className="viewer-icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true" focusable="false"
      fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
      {(kPaths[name] ?? []).map((d) => <path key={d} d={d} />)}
    </svg>
  );
}

/**
 * A toolbar button: its icon, its label as tooltip and accessible name (also in the text, for
 * screen readers and tests, though not shown), and its state: `pressed` for a switch.
 */
export function ToolButton({ icon, label, pressed, className, tone, ...rest }) {
  return (
    <button type="button" className={`viewer-tool${className ? ` ${className}` : ''}`} title={label} aria-label={label}
      aria-pressed={pressed === undefined ? undefined : pressed} data-tone={tone} {...rest}>
      <Icon name={icon} />
      <span className="viewer-sr">{label}</span>
    </button>
  );
}
