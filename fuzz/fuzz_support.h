#pragma once
// Shared by the fuzz targets: an application object for code that asks for one, and a
// check that stops the run like a sanitizer report when an invariant of a parser breaks.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "korvel-fuzz";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives for the whole run
}

// Qt's warnings (bad JSON paths, SQL notices) would flood the output of a long run.
inline void quietQt() {
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
      std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
      std::abort();
    }
  });
}

[[noreturn]] inline void broken(const char* what, const QString& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, qPrintable(detail));
  std::abort();
}

inline QByteArray bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, ...) \
  do {                         \
    if (!(cond)) ::fuzz::broken(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
