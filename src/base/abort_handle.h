#pragma once
// Abort handle of a running answer: a shared flag plus a signal, so an awaiting task can
// abort its in-flight reply or wake from a sleep. abort() may be called from any thread;
// the signal is delivered in the receiver's thread.
#include <QObject>
#include <atomic>

namespace korvel {

class AbortHandle : public QObject {
  Q_OBJECT
 public:
  bool isAborted() const { return aborted_.load(); }
  void abort() {
    if (!aborted_.exchange(true)) emit aborted();
  }

 signals:
  void aborted();

 private:
  std::atomic<bool> aborted_{false};
};

}  // namespace korvel
