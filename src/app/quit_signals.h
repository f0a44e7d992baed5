#pragma once
// SIGTERM and SIGINT end Korvel the way Quit does: the event loop returns and start-up's
// objects are torn down in order, so the page's storage is written out and the single-instance
// socket is removed. A second signal of the same kind ends the process at once.
namespace korvel {

// After the QApplication exists; the quit runs on the main thread's event loop.
void quitOnTerminationSignals();

}  // namespace korvel
