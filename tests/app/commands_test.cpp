// The page and the backend agree on command and event names: everything the bridge module
// calls is in the table, and every table entry the page never calls is listed as internal;
// every event the backend broadcasts is listened to by the bridge with the payload type the
// event table names, and the bridge listens to nothing else. Reads the bridge's source at test
// time, so new bridge members are checked as they land.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include "app/commands.h"
#include "core/event_table.h"

namespace korvel {
namespace {

// The bridge's sources (tests and test helpers left out).
QStringList bridgeSources() {
  QStringList sources;
  QDirIterator it(QStringLiteral(KORVEL_SOURCE_DIR "/frontend/src/bridge"), {QStringLiteral("*.ts")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QLatin1String(".test.ts")) || path.contains(QLatin1String("/testing/"))) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    sources << QString::fromUtf8(file.readAll());
  }
  return sources;
}

// Command names in calls such as call('name', ...), nothing('name'), call<T>('name').
QSet<QString> pageCommandNames() {
  static const QRegularExpression callPattern(
      QStringLiteral(R"(\b(?:call|nothing|invoke)\b[^(\n;]*?\(\s*['"]([a-z][a-z0-9_]*)['"])"));
  QSet<QString> names;
  for (const QString& source : bridgeSources()) {
    for (auto m = callPattern.globalMatch(source); m.hasNext();) names.insert(m.next().captured(1));
  }
  return names;
}

// Event listeners such as event<Payload>('name') and signal('name'): name → payload type
// ("" for a signal).
QMap<QString, QString> pageEvents() {
  static const QRegularExpression listenPattern(
      QStringLiteral(R"(\b(?:event\s*<\s*([A-Za-z_][A-Za-z0-9_]*)\s*>|signal)\s*\(\s*['"]([a-z][a-z0-9-]*)['"])"));
  QMap<QString, QString> events;
  for (const QString& source : bridgeSources()) {
    for (auto m = listenPattern.globalMatch(source); m.hasNext();) {
      const auto match = m.next();
      if (events.contains(match.captured(2))) ADD_FAILURE() << "the page listens twice to " << match.captured(2).toStdString();
      events.insert(match.captured(2), match.captured(1));
    }
  }
  return events;
}

std::string listed(QStringList names) {
  names.sort();
  return names.join(QStringLiteral(", ")).toStdString();
}

TEST(CommandNames, PageAndBackendAgreeBothWays) {
  const QSet<QString> page = pageCommandNames();
  ASSERT_GT(page.size(), 20) << "the bridge's calls were not found; did its call helpers change?";
  const CommandTable table = buildCommandTable();
  const QStringList internal = internalCommands();

  QStringList unknownToBackend;
  for (const QString& name : page) {
    if (!table.contains(name)) unknownToBackend << name;
  }
  EXPECT_TRUE(unknownToBackend.isEmpty()) << "the page calls commands the backend lacks: " << listed(unknownToBackend);

  QStringList neverCalled;
  for (const QString& name : table.names()) {
    if (!page.contains(name) && !internal.contains(name)) neverCalled << name;
  }
  EXPECT_TRUE(neverCalled.isEmpty()) << "commands neither called by the page nor listed as internal: "
                                     << listed(neverCalled);

  QStringList staleInternal;
  for (const QString& name : internal) {
    if (!table.contains(name)) staleInternal << name;
  }
  EXPECT_TRUE(staleInternal.isEmpty()) << "internal commands missing from the table: " << listed(staleInternal);
}

TEST(EventNames, PageAndBackendAgreeBothWaysWithPayloadTypes) {
  const QMap<QString, QString> page = pageEvents();
  ASSERT_GT(page.size(), 5) << "the bridge's listeners were not found; did its event helpers change?";

  QStringList unheard, mistyped;
  QSet<QString> backend;
  for (const EventInfo& e : kEvents) {
    const QString name = QString::fromLatin1(e.name);
    EXPECT_FALSE(backend.contains(name)) << "the event table lists " << e.name << " twice";
    backend.insert(name);
    if (!page.contains(name)) {
      unheard << name;
    } else if (page.value(name) != QLatin1String(e.pageType)) {
      mistyped << QStringLiteral("%1 (backend: %2, page: %3)")
                      .arg(name, QLatin1String(*e.pageType ? e.pageType : "no payload"),
                           page.value(name).isEmpty() ? QStringLiteral("no payload") : page.value(name));
    }
  }
  EXPECT_TRUE(unheard.isEmpty()) << "events the backend broadcasts and the page never listens to: " << listed(unheard);
  EXPECT_TRUE(mistyped.isEmpty()) << "events whose payload types differ: " << listed(mistyped);

  QStringList unknownToBackend;
  for (const QString& name : page.keys()) {
    if (!backend.contains(name)) unknownToBackend << name;
  }
  EXPECT_TRUE(unknownToBackend.isEmpty()) << "the page listens to events the backend never sends: "
                                          << listed(unknownToBackend);
}

}  // namespace
}  // namespace korvel
