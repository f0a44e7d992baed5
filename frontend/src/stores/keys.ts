// Every local key starts with the user id, so one user's entries never meet another's.
export const keys = {
  user: (uid: string) => `${uid}/`,
  meeting: (uid: string, meetingId: string) => `${uid}/meeting/${meetingId}`,
  meetings: (uid: string) => `${uid}/meeting/`,
  tombstone: (uid: string, meetingId: string) => `${uid}/deleted/${meetingId}`,
  draft: (uid: string, meetingId: string, at: number) => `${uid}/draft/${meetingId}/${at}`,
  drafts: (uid: string) => `${uid}/draft/`,
  preferences: (uid: string) => `${uid}/preferences`,
  documents: (uid: string) => `${uid}/documents`,
  pendingHistory: (uid: string, sessionId: string) => `${uid}/pending-history/${sessionId}`,
  pendingHistories: (uid: string) => `${uid}/pending-history/`,
};
