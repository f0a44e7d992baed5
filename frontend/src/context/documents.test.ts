// @vitest-environment node
import { createRequire } from 'node:module';
import { describe, expect, it, vi } from 'vitest';
import {
  IMPORT_MESSAGES,
  MAX_DOCUMENT_BYTES,
  importDocument,
  readDocument,
  type ContextDocument,
  type PdfTextLibrary,
} from './documents';
import { makePdf } from './testing/makePdf.mjs';

const require = createRequire(import.meta.url);

// The real pdf.js (legacy build) on its in-process worker, as the page loads it.
async function realPdfJs(): Promise<PdfTextLibrary> {
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  pdfjs.GlobalWorkerOptions.workerSrc = require.resolve('pdfjs-dist/legacy/build/pdf.worker.mjs');
  return pdfjs as unknown as PdfTextLibrary;
}

const pages = (count: number) => Array.from({ length: count }, (_, i) => `Text of page ${i + 1}`);
const fileOf = (name: string, content: BlobPart) => new File([content], name);
const newId = () => 'doc-1';

describe('PDF import', () => {
  it('imports a 50-page PDF as "Page n" blocks and refuses 51 pages', async () => {
    const doc = await readDocument(fileOf('brief.pdf', makePdf(pages(50))), 0, realPdfJs, newId);
    const blocks = doc.text.split('\n\n');
    expect(blocks).toHaveLength(50);
    expect(blocks[0]).toBe('Page 1\nText of page 1');
    expect(blocks[49]).toBe('Page 50\nText of page 50');
    expect(doc).toMatchObject({ id: 'doc-1', name: 'brief.pdf', enabled: true });

    await expect(readDocument(fileOf('long.PDF', makePdf(pages(51))), 0, realPdfJs)).rejects.toThrow(
      IMPORT_MESSAGES.tooManyPages,
    );
  });

  it('skips pages without text and refuses a PDF with none (scanned)', async () => {
    const doc = await readDocument(fileOf('a.pdf', makePdf(['First', '', 'Third'])), 0, realPdfJs, newId);
    expect(doc.text).toBe('Page 1\nFirst\n\nPage 3\nThird');
    await expect(readDocument(fileOf('scan.pdf', makePdf(['', ''])), 0, realPdfJs)).rejects.toThrow(
      IMPORT_MESSAGES.noText,
    );
  });

  it('releases the PDF even when it is refused', async () => {
    const destroy = vi.fn(() => Promise.resolve());
    const library: PdfTextLibrary = {
      getDocument: () => ({
        promise: Promise.resolve({ numPages: 51, getPage: () => Promise.reject(new Error('unused')), destroy }),
        destroy,
      }),
    };
    await expect(readDocument(fileOf('x.pdf', 'x'), 0, async () => library)).rejects.toThrow(IMPORT_MESSAGES.tooManyPages);
    expect(destroy).toHaveBeenCalled();
  });
});

describe('document checks', () => {
  const noPdf = () => Promise.reject(new Error('pdf.js must not load'));
  it.each([
    ['a 21st document', fileOf('notes.txt', 'hello'), 20, IMPORT_MESSAGES.tooMany],
    ['more than 5 MB', fileOf('big.txt', new Uint8Array(MAX_DOCUMENT_BYTES + 1).fill(97)), 0, IMPORT_MESSAGES.tooLarge],
    ['another type', fileOf('slides.pptx', 'x'), 0, IMPORT_MESSAGES.wrongType],
    ['blank text', fileOf('empty.md', '  \n '), 0, IMPORT_MESSAGES.noText],
    ['150001 characters', fileOf('long.csv', 'é'.repeat(150001)), 0, IMPORT_MESSAGES.tooLong],
  ])('refuses %s', async (_, file, count, message) => {
    await expect(readDocument(file, count, noPdf)).rejects.toThrow(message);
  });

  it('accepts exactly 5 MB and 150000 characters of text files in any case', async () => {
    const exact = await readDocument(fileOf('big.TXT', new Uint8Array(150000).fill(97)), 19, noPdf);
    expect(exact.text).toHaveLength(150000);
    const sized = fileOf('x.Md', new Uint8Array(MAX_DOCUMENT_BYTES).fill(10));
    await expect(readDocument(sized, 0, noPdf)).rejects.toThrow(IMPORT_MESSAGES.noText); // size passed, text blank
  });

  it('appends and saves the new document, leaving the list alone on failure', async () => {
    const existing: ContextDocument[] = [{ id: 'a', name: 'a.txt', text: 'A' }];
    const save = vi.fn(() => Promise.resolve());
    const list = await importDocument(fileOf('b.csv', 'x,y'), existing, save, noPdf);
    expect(list.map((d) => d.name)).toEqual(['a.txt', 'b.csv']);
    expect(save).toHaveBeenCalledWith(list);
    await expect(importDocument(fileOf('c.doc', 'x'), existing, save, noPdf)).rejects.toThrow(IMPORT_MESSAGES.wrongType);
    expect(save).toHaveBeenCalledTimes(1);
    expect(existing).toHaveLength(1);
  });
});
