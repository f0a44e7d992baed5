// A Firebase app connected to the local services, as the page connects it.
import { initializeApp, deleteApp } from 'firebase/app';
import { connectAuthEmulator, getAuth, GoogleAuthProvider, signInWithCredential } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore } from 'firebase/firestore/lite';
import { connectFunctionsEmulator, getFunctions, httpsCallable } from 'firebase/functions';
import { googleIdToken } from './server.js';

let appCounter = 0;

export async function signedInClient(server, email, name) {
  const app = initializeApp(
    { apiKey: server.apiKey, projectId: server.projectId, appId: '1:1:web:1', authDomain: 'localhost' },
    `client-${++appCounter}`,
  );
  const auth = getAuth(app);
  connectAuthEmulator(auth, server.authEmulatorUrl, { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, server.firestoreHost, server.firestorePort);
  const functions = getFunctions(app, server.region);
  connectFunctionsEmulator(functions, server.functionsHost, server.functionsPort);
  const idToken = await googleIdToken(server, email, name);
  const { user } = await signInWithCredential(auth, GoogleAuthProvider.credential(idToken));
  return {
    app, auth, db, user,
    call: async (fn, data) => (await httpsCallable(functions, fn)(data)).data,
    close: () => deleteApp(app),
  };
}
