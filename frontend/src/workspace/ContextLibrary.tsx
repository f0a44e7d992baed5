import { isDocumentEnabled, MAX_DOCUMENTS } from '../context/documents';
import type { ContextDocument } from './services';

export interface ContextLibraryProps {
  documents: readonly ContextDocument[];
  busy: boolean;
  onAdd(): void;
  onToggle(id: string, enabled: boolean): void;
  onRemove(id: string): void;
}

export const canAddDocument = (busy: boolean, documents: readonly unknown[]) => !busy && documents.length < MAX_DOCUMENTS;

export function ContextLibrary({ documents, busy, onAdd, onToggle, onRemove }: ContextLibraryProps) {
  return (
    <section className="ws-library" aria-label="Context library">
      {documents.length === 0 ? (
        <div className="ws-empty">
          <strong>Give your assistant a head start</strong>
          <p>Upload the details you find yourself repeating. Your assistant can bring relevant excerpts into the conversation.</p>
          <button type="button" className="ws-button primary ws-empty-action" disabled={!canAddDocument(busy, documents)} onClick={onAdd}>
            Add your first document
          </button>
        </div>
      ) : (
        <>
          <p className="ws-tip">Only enabled documents are used in answers. Add a product brief, customer notes or your own playbook.</p>
          <ul className="ws-documents">
            {documents.map((document) => (
              <li key={document.id} className="ws-document">
                <span className="ws-row-text">
                  <strong>{document.name}</strong>
                  <span>{Array.from(document.text).length.toLocaleString()} characters · On this device</span>
                </span>
                <label className="ws-use">
                  <input
                    type="checkbox"
                    checked={isDocumentEnabled(document)}
                    disabled={busy}
                    onChange={(e) => onToggle(document.id, e.target.checked)}
                  />
                  Use
                </label>
                <button
                  type="button"
                  className="ws-button ghost ws-remove"
                  aria-label={`Remove ${document.name}`}
                  disabled={busy}
                  onClick={() => onRemove(document.id)}
                >
                  <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
                    <path d="M3.5 3.5l7 7M10.5 3.5l-7 7" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
                  </svg>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      <p className="ws-note">
        PDF, TXT, Markdown and CSV · Up to 20 documents · 5 MB per file · 50 pages per PDF. Scanned PDFs need OCR before import.
      </p>
    </section>
  );
}
