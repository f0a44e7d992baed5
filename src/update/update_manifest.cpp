/*
 * Turns the manifest's JSON into an UpdateRelease for one target, or a failure naming what is
 * wrong. It checks form only; the signature is carried along as text and verified later against
 * the downloaded bundle.
 */
#include "update/update_manifest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include "update/semver.h"

namespace korvel {

QString updateTarget() {
  QString arch = QSysInfo::currentCpuArchitecture();
  // Qt's names are mapped to the ones used as manifest keys: "arm64" gives "linux-aarch64", while
  // "x86_64" passes through unchanged.
  if (arch == QLatin1String("arm64")) arch = QStringLiteral("aarch64");
  else if (arch == QLatin1String("i386")) arch = QStringLiteral("i686");
  return QStringLiteral("linux-") + arch;
}

Result<UpdateRelease> parseUpdateManifest(const QByteArray& json, const QString& target) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    return fail(QStringLiteral("The update manifest is not a JSON object"));
  }
  const QJsonObject root = doc.object();
  // A missing or non-string value reads as empty text, which parseSemVer refuses.
  const auto version = parseSemVer(root.value(QLatin1String("version")).toString());
  if (!version) return fail(QStringLiteral("The update manifest has no valid `version`"));

  QJsonObject entry = root;
  // Once `platforms` is present, a url and signature at the top level are ignored, even when the
  // target has no entry.
  if (root.contains(QLatin1String("platforms"))) {
    const QJsonValue platform = root.value(QLatin1String("platforms")).toObject().value(target);
    if (!platform.isObject()) {
      return fail(QStringLiteral("The update manifest has no entry for the platform `%1`").arg(target));
    }
    entry = platform.toObject();
  }
  const QString url = entry.value(QLatin1String("url")).toString();
  const QString signature = entry.value(QLatin1String("signature")).toString();
  const QUrl parsed(url, QUrl::StrictMode);
  if (url.isEmpty() || !parsed.isValid() || parsed.isRelative()) {
    return fail(QStringLiteral("The update manifest has no valid `url`"));
  }
  if (signature.trimmed().isEmpty()) return fail(QStringLiteral("The update manifest has no `signature`"));

  UpdateRelease release;
  // Rewritten to canonical form, so "v1.2.0" becomes "1.2.0". The install command compares this
  // text exactly.
  release.version = semVerText(*version);
  release.notes = root.value(QLatin1String("notes")).toString();
  release.pubDate = root.value(QLatin1String("pub_date")).toString();
  release.url = parsed;
  release.signature = signature.trimmed();
  return release;
}

}  // namespace korvel
