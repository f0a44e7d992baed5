#pragma once
// Resolving a page request to a file of the built front end, safely: the request path
// can never leave the page folder.
#include <QByteArray>
#include <QString>
#include <optional>

namespace korvel {

struct PageFile {
  QString path;        // absolute path of the file to serve
  QByteArray mimeType;
};

// nullopt when the path escapes root, does not exist or is not a regular file.
// "/" and "" mean index.html.
std::optional<PageFile> resolvePageFile(const QString& root, const QString& urlPath);

QByteArray mimeTypeFor(const QString& fileName);

}  // namespace korvel
