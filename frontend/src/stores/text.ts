// Piece splitting in characters (Unicode scalar values), so a piece never ends inside a surrogate pair.
export const PIECE_SIZE = 8000;

export interface Piece {
  offset: number;
  text: string;
}

/** The pieces of `text` at offsets 0, size, 2·size… (offsets count characters). Empty text: none. */
export function splitPieces(text: string, size = PIECE_SIZE): Piece[] {
  const pieces: Piece[] = [];
  let offset = 0;
  let current = '';
  let count = 0;
  for (const ch of text) {
    current += ch;
    count += 1;
    if (count === size) {
      pieces.push({ offset, text: current });
      offset += count;
      current = '';
      count = 0;
    }
  }
  if (count > 0) pieces.push({ offset, text: current });
  return pieces;
}
