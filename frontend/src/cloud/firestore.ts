// Firestore Lite for the rest of the page: the SDK's reference builders as they are, and every call
// that reaches the network wrapped so a failed connection reports `unavailable`.
import {
  deleteDoc as sdkDeleteDoc,
  getDoc as sdkGetDoc,
  getDocs as sdkGetDocs,
  runTransaction as sdkRunTransaction,
  setDoc as sdkSetDoc,
  updateDoc as sdkUpdateDoc,
  writeBatch as sdkWriteBatch,
  type DocumentData,
  type DocumentReference,
  type DocumentSnapshot,
  type Firestore,
  type Query,
  type QuerySnapshot,
  type SetOptions,
  type Transaction,
  type UpdateData,
  type WithFieldValue,
  type PartialWithFieldValue,
  type WriteBatch,
} from 'firebase/firestore/lite';
import { firestoreError } from './errors';

export {
  collection,
  doc,
  documentId,
  limit,
  orderBy,
  query,
  serverTimestamp,
  startAfter,
  Timestamp,
  where,
  FirestoreError,
} from 'firebase/firestore/lite';
export type {
  DocumentData,
  DocumentReference,
  DocumentSnapshot,
  Firestore,
  Query,
  QueryDocumentSnapshot,
  QuerySnapshot,
  Transaction,
  WriteBatch,
} from 'firebase/firestore/lite';

async function guarded<T>(work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    throw firestoreError(error);
  }
}

export const getDoc = <T extends DocumentData>(ref: DocumentReference<T>): Promise<DocumentSnapshot<T>> =>
  guarded(() => sdkGetDoc(ref));

export const getDocs = <T extends DocumentData>(q: Query<T>): Promise<QuerySnapshot<T>> => guarded(() => sdkGetDocs(q));

export function setDoc<T extends DocumentData>(ref: DocumentReference<T>, data: WithFieldValue<T>): Promise<void>;
export function setDoc<T extends DocumentData>(
  ref: DocumentReference<T>,
  data: PartialWithFieldValue<T>,
  options: SetOptions,
): Promise<void>;
export function setDoc<T extends DocumentData>(
  ref: DocumentReference<T>,
  data: PartialWithFieldValue<T>,
  options?: SetOptions,
): Promise<void> {
  return guarded(() => (options ? sdkSetDoc(ref, data, options) : sdkSetDoc(ref, data as WithFieldValue<T>)));
}

export const updateDoc = <T extends DocumentData>(ref: DocumentReference<T>, data: UpdateData<T>): Promise<void> =>
  guarded(() => sdkUpdateDoc(ref, data));

export const deleteDoc = <T extends DocumentData>(ref: DocumentReference<T>): Promise<void> => guarded(() => sdkDeleteDoc(ref));

export const runTransaction = <T>(db: Firestore, update: (transaction: Transaction) => Promise<T>): Promise<T> =>
  guarded(() => sdkRunTransaction(db, update));

/** A write batch whose `commit` reports a failed connection as `unavailable`. */
export function writeBatch(db: Firestore): WriteBatch {
  const batch = sdkWriteBatch(db);
  const commit = batch.commit.bind(batch);
  batch.commit = () => guarded(commit);
  return batch;
}

/**
 * Lite keeps no connection state to switch back on; kept so callers can follow the
 * "re-enable the network, then retry" rule without knowing which build they run on.
 */
export async function enableNetwork(_db: Firestore): Promise<void> {}
