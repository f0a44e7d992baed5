// The page and the backend agree on command names: everything the bridge module calls is
// in the table, and every table entry the page never calls is listed as internal. Reads
// the bridge's source at test time, so new bridge members are checked as they land.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "app/commands.h"

namespace korvel {
namespace {

// Command names in calls such as call('name', ...), nothing('name'), call<T>('name').
QSet<QString> pageCommandNames() {
  static const QRegularExpression callPattern(
      QStringLiteral(R"(\b(?:call|nothing|invoke)\b[^(\n;]*?\(\s*['"]([a-z][a-z0-9_]*)['"])"));
  QSet<QString> names;
  QDirIterator it(QStringLiteral(KORVEL_SOURCE_DIR "/frontend/src/bridge"), {QStringLiteral("*.ts")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.endsWith(QLatin1String(".test.ts")) || path.contains(QLatin1String("/testing/"))) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    const QString source = QString::fromUtf8(file.readAll());
    for (auto m = callPattern.globalMatch(source); m.hasNext();) names.insert(m.next().captured(1));
  }
  return names;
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

}  // namespace
}  // namespace korvel
