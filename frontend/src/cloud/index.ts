// The page's only door to Firebase.
export { firebase, firebaseWhenReady, createFirebaseServices, useFirebaseServices, type FirebaseServices } from './firebase';
export { resolveFirebaseSettings, FirebaseConfigurationError, INCOMPLETE_CONFIGURATION, DEFAULT_FUNCTIONS_REGION } from './settings';
export type { FirebaseSettings } from './settings';
export { CloudError, UNAVAILABLE_MESSAGE, firestoreError, functionsError, isUnavailable, isPermissionDenied } from './errors';
export { cloudFunctions, cloudFunctionsFor } from './functions';
export type { CloudFunctions, SessionRecordWire, EndSessionReply, LiveTranscriptionToken } from './functions';
