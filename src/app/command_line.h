#pragma once
// The command line a desktop user expects, handled before any QApplication exists so that
// --version, --help and --autostart print and exit without a window, the web engine or the
// local services (and without a display).
#include <QString>
#include <QStringList>

namespace korvel {

struct CommandLineOutcome {
  bool startApp = true;  // nothing of ours asked to exit: start (or show the running instance)
  int exitCode = 0;
  QString output;  // for standard output
  QString error;   // for standard error
};

// arguments: without the program's name. Autostart writes to autostartEntryPath().
CommandLineOutcome handleCommandLine(const QStringList& arguments);

}  // namespace korvel
