// Reads the page's local meeting database (IndexedDB "korvel-meetings") with the plain API,
// independent of the page's own store code.

// Every meeting record of the page behind `cdp`: [{ key, value }].
export function storedMeetings(cdp) {
  return cdp.evaluate(`new Promise((resolve, reject) => {
    const open = indexedDB.open('korvel-meetings');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('records')) { db.close(); resolve([]); return; }
      const all = db.transaction('records').objectStore('records').getAll();
      all.onsuccess = () => { db.close(); resolve(all.result.filter((e) => e.key.includes('/meeting/'))); };
      all.onerror = () => reject(all.error);
    };
  })`);
}
