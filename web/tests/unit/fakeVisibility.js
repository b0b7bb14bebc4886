// A document whose `hidden` the test sets: each change is announced with "visibilitychange", as
// the browser does. `restore()` gives the document its own `hidden` back.
export function fakeVisibility(doc = document) {
  let hidden = false;
  Object.defineProperty(doc, 'hidden', { configurable: true, get: () => hidden });
  return {
    setHidden(value) {
      hidden = value;
      doc.dispatchEvent(new Event('visibilitychange'));
    },
    restore() {
      delete doc.hidden;
    },
  };
}
