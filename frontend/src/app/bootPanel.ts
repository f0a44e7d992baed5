// The static failure panel in index.html is for start-ups that never reach a mounted app.
export const BOOT_FAILURE_PANEL_ID = 'boot-failure';

export function dismissBootFailurePanel(doc: Document = document): void {
  doc.getElementById(BOOT_FAILURE_PANEL_ID)?.remove();
}
