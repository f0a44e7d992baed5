#pragma once
// The signed-update manifest: version, notes, pub_date, and either a `platforms` map from
// target name to {url, signature} or url and signature at the top level.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include "base/result.h"

namespace korvel {

struct UpdateRelease {
  QString version;  // canonical semantic version text
  QString notes;
  QString pubDate;
  QUrl url;
  QString signature;  // Base64 of a .minisig file
};

// This build's target name, e.g. "linux-x86_64".
QString updateTarget();

Result<UpdateRelease> parseUpdateManifest(const QByteArray& json, const QString& target);

}  // namespace korvel
