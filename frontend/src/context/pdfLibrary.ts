// pdf.js is large: it is fetched the first time a PDF is imported, together with its worker.
import type { PdfTextLibrary } from './documents';
import { ensureStreamIteration } from './streamIteration';

let loading: Promise<PdfTextLibrary> | null = null;

export function loadPdfLibrary(): Promise<PdfTextLibrary> {
  loading ??= Promise.all([
    import('pdfjs-dist/legacy/build/pdf.mjs'),
    import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url'),
  ]).then(([pdfjs, worker]) => {
    ensureStreamIteration(globalThis.ReadableStream?.prototype);
    pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
    return pdfjs as unknown as PdfTextLibrary;
  });
  // A failed load (e.g. a missing chunk) may succeed on the next attempt.
  loading.catch(() => (loading = null));
  return loading;
}
