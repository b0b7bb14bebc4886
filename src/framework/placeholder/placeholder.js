// Stands in for the page build until web/dist exists: shows whether the bridge is there.
document.getElementById('bridge').textContent =
  typeof window.__TLP_IPC__?.invoke === 'function' ? 'bridge prêt' : 'bridge absent';
