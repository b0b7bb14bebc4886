// Work that only draws: it runs while the page is visible and stops while it is hidden, so a hidden
// window wakes neither its renderer nor its compositor for it.

/**
 * Runs `start()` whenever `doc` becomes visible (at once if it is) and the function it returns
 * when `doc` becomes hidden. Returns the function that ends it all.
 */
export function whileVisible(doc, start) {
  let stop = null;
  const apply = () => {
    if (doc.hidden) {
      stop?.();
      stop = null;
    } else if (stop === null) {
      stop = start();
    }
  };
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => {
    doc.removeEventListener('visibilitychange', apply);
    stop?.();
    stop = null;
  };
}
