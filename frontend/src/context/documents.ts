// Context documents: importing a file's text (PDF, TXT, Markdown, CSV) into the user's list.

import type { ContextDocument } from '../stores/preferences';

export type { ContextDocument };

export const MAX_DOCUMENTS = 20;
export const MAX_DOCUMENT_BYTES = 5242880;
export const MAX_PDF_PAGES = 50;
export const MAX_DOCUMENT_CHARS = 150000;
export const DOCUMENT_ACCEPT = '.pdf,.txt,.md,.csv';

export const IMPORT_MESSAGES = {
  tooMany: 'Remove a document before adding another.',
  tooLarge: 'Choose a document smaller than 5 MB.',
  tooManyPages: 'Choose a PDF with at most 50 pages.',
  wrongType: 'Choose a PDF, TXT, Markdown, or CSV document.',
  noText: 'No readable text found. Scanned PDFs need OCR before import.',
  tooLong: 'Document exceeds 150,000 characters. Split it into smaller files.',
} as const;

/** An import refused for a reason the user can act on; the message is shown as is. */
export class DocumentImportError extends Error {
  override name = 'DocumentImportError';
}

/** The part of pdf.js the extraction uses, so tests and the lazy loader hand in the same shape. */
export interface PdfTextLibrary {
  getDocument(source: { data: Uint8Array; isEvalSupported?: boolean }): {
    promise: Promise<PdfDocument>;
    destroy(): Promise<void>;
  };
}

interface PdfDocument {
  numPages: number;
  getPage(number: number): Promise<{ getTextContent(): Promise<{ items: readonly unknown[] }> }>;
  destroy(): Promise<void>;
}

export type PdfLibraryLoader = () => Promise<PdfTextLibrary>;

export function isDocumentEnabled(document: Pick<ContextDocument, 'enabled'>): boolean {
  return document.enabled !== false;
}

export function enabledDocuments<T extends Pick<ContextDocument, 'enabled'>>(documents: readonly T[]): T[] {
  return documents.filter(isDocumentEnabled);
}

function itemText(item: unknown): string | null {
  const str = (item as { str?: unknown } | null)?.str;
  return typeof str === 'string' ? str : null;
}

/** Page texts as "Page {n}" blocks; the PDF is released in every case. */
export async function extractPdfText(data: Uint8Array, pdfjs: PdfTextLibrary): Promise<string> {
  // The page's content policy forbids eval; text extraction never needs it.
  const task = pdfjs.getDocument({ data, isEvalSupported: false });
  try {
    const pdf = await task.promise;
    if (pdf.numPages > MAX_PDF_PAGES) throw new DocumentImportError(IMPORT_MESSAGES.tooManyPages);
    const pages: string[] = [];
    for (let number = 1; number <= pdf.numPages; number++) {
      const page = await pdf.getPage(number);
      const content = await page.getTextContent();
      const text = content.items
        .map(itemText)
        .filter((s): s is string => s !== null)
        .join(' ')
        .trim();
      if (text !== '') pages.push(`Page ${number}\n${text}`);
    }
    return pages.join('\n\n');
  } finally {
    await task.destroy().catch(() => undefined);
  }
}

function fileKind(name: string): 'pdf' | 'text' | null {
  const lower = name.toLowerCase();
  if (lower.endsWith('.pdf')) return 'pdf';
  if (lower.endsWith('.txt') || lower.endsWith('.md') || lower.endsWith('.csv')) return 'text';
  return null;
}

/** Reads `file` into a new enabled document, or throws a `DocumentImportError` with the reason. */
export async function readDocument(
  file: File,
  existingCount: number,
  loadPdf: PdfLibraryLoader,
  newId: () => string = () => crypto.randomUUID(),
): Promise<ContextDocument> {
  if (existingCount >= MAX_DOCUMENTS) throw new DocumentImportError(IMPORT_MESSAGES.tooMany);
  if (file.size > MAX_DOCUMENT_BYTES) throw new DocumentImportError(IMPORT_MESSAGES.tooLarge);
  const kind = fileKind(file.name);
  if (kind === null) throw new DocumentImportError(IMPORT_MESSAGES.wrongType);

  const text =
    kind === 'pdf' ? await extractPdfText(new Uint8Array(await file.arrayBuffer()), await loadPdf()) : await file.text();
  if (text.trim() === '') throw new DocumentImportError(IMPORT_MESSAGES.noText);
  if (Array.from(text).length > MAX_DOCUMENT_CHARS) throw new DocumentImportError(IMPORT_MESSAGES.tooLong);
  return { id: newId(), name: file.name, text, enabled: true };
}

/** Imports `file` and saves the list with it appended; the list is left as it was on failure. */
export async function importDocument(
  file: File,
  documents: readonly ContextDocument[],
  saveDocuments: (list: ContextDocument[]) => Promise<unknown>,
  loadPdf: PdfLibraryLoader,
): Promise<ContextDocument[]> {
  const document = await readDocument(file, documents.length, loadPdf);
  const list = [...documents, document];
  await saveDocuments(list);
  return list;
}

export function setDocumentEnabled(documents: readonly ContextDocument[], id: string, enabled: boolean): ContextDocument[] {
  return documents.map((document) => (document.id === id ? { ...document, enabled } : document));
}

export function removeDocument(documents: readonly ContextDocument[], id: string): ContextDocument[] {
  return documents.filter((document) => document.id !== id);
}
