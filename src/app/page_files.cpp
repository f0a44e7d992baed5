/*
 * Maps a request path to a file under the page folder and picks its MIME type from the extension.
 * resolvePageFile compares canonical paths, so a symlink is judged by where it leads.
 */
#include "app/page_files.h"

#include <QDir>
#include <QFileInfo>

namespace korvel {

QByteArray mimeTypeFor(const QString& fileName) {
  // suffix() takes the part after the last dot, so app.min.js counts as js.
  const QString ext = QFileInfo(fileName).suffix().toLower();
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html"},       {"js", "text/javascript"},  {"mjs", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"svg", "image/svg+xml"},   {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},       {"webp", "image/webp"},     {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},     {"wasm", "application/wasm"}, {"map", "application/json"}, {"txt", "text/plain"},
  };
  for (const auto& [e, type] : types) {
    if (ext == QLatin1String(e)) return type;
  }
  return "application/octet-stream";
}

std::optional<PageFile> resolvePageFile(const QString& root, const QString& urlPath) {
  // The added slash turns an empty path into "/", and cleanPath folds inner steps: css/../app.js
  // becomes /app.js.
  QString rel = QDir::cleanPath(QStringLiteral("/") + urlPath);
  if (rel == QLatin1String("/")) rel = QStringLiteral("/index.html");
  // The root must be canonical too, or a page folder reached through a symlink would never match
  // below. It is empty when the folder does not exist.
  const QString rootCanonical = QFileInfo(root).canonicalFilePath();
  if (rootCanonical.isEmpty()) return std::nullopt;
  const QFileInfo info(rootCanonical + rel);
  const QString canonical = info.canonicalFilePath();  // resolves symlinks and ".."
  if (canonical.isEmpty() || !info.isFile()) return std::nullopt;
  // The slash matters: without it, a root of /srv/page would also match /srv/page-old/x.
  if (!canonical.startsWith(rootCanonical + QLatin1Char('/'))) return std::nullopt;
  return PageFile{canonical, mimeTypeFor(canonical)};
}

}  // namespace korvel
