/*
 * Turns the argument list into a CommandLineOutcome: either start the app, or exit with a code and
 * text for standard output or error. handleCommandLine reads the arguments from left to right, and
 * the first option that asks for an exit decides the result. Nothing is printed here, since the
 * text travels back in the outcome. The one lasting effect is the autostart entry, which
 * autostart() has setAutostart change before it builds its reply.
 */
#include "app/command_line.h"

#include "korvel/build_settings.h"
#include "system/autostart.h"

namespace korvel {

namespace {

// Both values go through one arg() call, which fills the places in a single pass, so a "%1" inside
// the entry path would be printed as it is.
QString helpText() {
  return QStringLiteral(
             "Usage: korvel [OPTION]\n"
             "%1: a live copilot overlay for meetings and interviews.\n"
             "\n"
             "With no option, starts Korvel, or brings the running Korvel's overlay forward.\n"
             "\n"
             "Options:\n"
             "  --autostart on|off  start Korvel when you log in, or stop doing so\n"
             "                      (the entry %2)\n"
             "  --action NAME       run a shortcut action (assist, listen, show, ...) in the\n"
             "                      running Korvel, for desktops without global hotkeys\n"
             "  --version           print the version and exit\n"
             "  -h, --help          print this help and exit\n"
             "  --                  hand the remaining arguments to Qt and the web engine\n"
             "\n"
             "Your data: ~/.local/share/com.korvel.app (settings, meetings, log).\n"
             "See korvel(1) for the environment it reads.\n")
      .arg(QString::fromUtf8(build::kProductName), autostartEntryPath());
}

// Exit code 2 marks a wrong call, while autostart() uses 1 for a valid request that failed.
CommandLineOutcome usageError(const QString& message) {
  CommandLineOutcome o;
  o.startApp = false;
  o.exitCode = 2;
  o.error = QStringLiteral("korvel: %1\nTry 'korvel --help' for more information.\n").arg(message);
  return o;
}

CommandLineOutcome done(QString output) {
  CommandLineOutcome o;
  o.startApp = false;
  o.output = std::move(output);
  return o;
}

CommandLineOutcome autostart(const QString& value) {
  // The match is exact, so "On" or an empty value ends as a usage error before the entry is
  // touched.
  if (value != QLatin1String("on") && value != QLatin1String("off")) {
    return usageError(QStringLiteral("--autostart takes on or off, not '%1'").arg(value));
  }
  const bool on = value == QLatin1String("on");
  const QString path = autostartEntryPath();
  if (auto r = setAutostart(on, path, autostartProgram()); !r) {
    CommandLineOutcome o;
    o.startApp = false;
    o.exitCode = 1;
    o.error = QStringLiteral("korvel: %1\n").arg(r.error());
    return o;
  }
  return done(on ? QStringLiteral("Korvel will start when you log in (%1).\n").arg(path)
                 : QStringLiteral("Korvel will no longer start when you log in.\n"));
}

}  // namespace

CommandLineOutcome handleCommandLine(const QStringList& arguments) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a == QLatin1String("--")) break;  // the rest is Qt's and the web engine's
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) return done(helpText());
    if (a == QLatin1String("--version")) {
      return done(QStringLiteral("%1 %2\n").arg(QString::fromUtf8(build::kProductName), QString::fromUtf8(build::kVersion)));
    }
    // 12 is the length of "--autostart=", so "--autostart=on" passes "on" and "--autostart="
    // passes an empty value, which autostart() refuses.
    if (a.startsWith(QLatin1String("--autostart="))) return autostart(a.mid(12));
    if (a == QLatin1String("--autostart")) {
      if (i + 1 >= arguments.size()) return usageError(QStringLiteral("--autostart takes on or off"));
      // Returning here leaves whatever follows the value unread.
      return autostart(arguments[i + 1]);
    }
    // Sent on to the running instance once these options are checked (forwardActionToRunningInstance).
    if (a == QLatin1String("--action")) {
      if (i + 1 >= arguments.size()) return usageError(QStringLiteral("--action takes an action name"));
      // Steps over the name, which would otherwise be reported as an unexpected argument on the
      // next round.
      ++i;
      continue;
    }
    if (a.startsWith(QLatin1String("--action="))) continue;
    if (a.startsWith(u'-')) return usageError(QStringLiteral("unknown option '%1'").arg(a));
    return usageError(QStringLiteral("unexpected argument '%1'").arg(a));
  }
  // The default outcome has startApp true and exit code 0.
  return {};
}

}  // namespace korvel
