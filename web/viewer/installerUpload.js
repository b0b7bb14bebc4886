// One installer of the technician's machine on its way to the host's staging folder: follows the
// progress events of the session's file transfers for that upload and settles with the
// installer's path on the host, or with the failure to show. A cut connection whose upload waits
// for its automatic resume keeps it waiting. Runs on the page's script thread.

/** The host's staging folder, as the "file" channel names it. */
export const STAGING_DIR = ':tlp-install-staging:';

export const INSTALLER_TEXT = {
  busy: 'Un transfert de fichiers est déjà en cours.',
  noChannel: 'Canal de transfert de fichiers indisponible.',
  failed: "Échec de l'envoi de l'installeur.",
  cancelled: "Envoi de l'installeur annulé.",
};

export class InstallerUpload {
  /** `onProgress` (fraction 0 … 1); `resolve` (path on the host); `reject` (Error). */
  constructor({ onProgress, resolve, reject }) {
    this.onProgress = onProgress;
    this.resolve = resolve;
    this.reject = reject;
    // The transfer followed: the first upload event names it (nothing else runs when it starts).
    this.id = null;
    this.lastError = null;
  }

  /** Notes one progress event; whether the upload is settled. */
  note(event) {
    if (event.direction !== 'upload') return false;
    this.id ??= event.id;
    if (event.id !== this.id) return false;
    switch (event.status) {
      case 'active':
        this.progress(event);
        return false;
      case 'completed':
        // The last progress event may be cut by the completion itself: a finished upload is whole.
        if (typeof event.savedPath === 'string' && event.savedPath !== '') {
          this.onProgress?.(1);
          this.resolve(event.savedPath);
        }
        else this.reject(new Error(INSTALLER_TEXT.failed));
        return true;
      case 'cancelled':
        this.reject(new Error(INSTALLER_TEXT.cancelled));
        return true;
      case 'failed':
        this.lastError = event.error || this.lastError;
        if (event.resumePending) return false;
        this.abandon();
        return true;
      default:
        return false;
    }
  }

  progress({ bytesTransferred, totalBytes }) {
    const fraction = totalBytes > 0 ? Math.min(1, Math.max(0, bytesTransferred / totalBytes)) : 1;
    this.onProgress?.(fraction);
  }

  /** The upload will not finish (failed, or its resume forgotten at disconnection). */
  abandon() {
    this.reject(new Error(this.lastError || INSTALLER_TEXT.failed));
  }
}
