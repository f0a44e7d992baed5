/*
 * Turns SIGTERM and SIGINT into a normal quit: the handler writes the signal number to a pipe, and
 * a notifier on the event loop reads it and calls quit.
 */
#include "app/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "base/logging.h"

namespace korvel {

namespace {

// The handler may only write to a pipe; the event loop reads it (the self-pipe pattern).
int signalPipe[2] = {-1, -1};

void onSignal(int signo) {
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  // Restores the default action, so a repeat of this signal kills the process even if the event
  // loop hangs.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signo, &fallback, nullptr);
}

}  // namespace

void quitOnTerminationSignals() {
  if (signalPipe[0] >= 0) return;
  // Non-blocking mode lets the read loop end once the pipe is empty; close-on-exec keeps the pipe
  // out of started programs.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    appLog()->warn("[app] Cannot watch for SIGTERM/SIGINT: they will end Korvel without its clean-up");
    return;
  }
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
      appLog()->info("[app] {} received: quitting", byte == SIGINT ? "SIGINT" : "SIGTERM");
    }
    QCoreApplication::quit();
  });
  // Handlers go in last, once the pipe and its reader exist.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : {SIGTERM, SIGINT}) ::sigaction(signo, &action, nullptr);
}

}  // namespace korvel
