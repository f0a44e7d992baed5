/*
 * Turns a form body into a map of decoded names to decoded values, in which the first of several
 * equal names wins.
 */
#pragma once
// application/x-www-form-urlencoded bodies ("+" is a space, %XX decoded as UTF-8).
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

namespace localcloud {

inline QHash<QString, QString> parseForm(const QByteArray& body) {
  QHash<QString, QString> out;
  for (const QByteArray& pair : body.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf('=');
    QByteArray name = eq < 0 ? pair : pair.left(eq);
    QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
    // Runs before the percent decoding, so an encoded plus stays a plus: "a+b%2Bc" becomes "a
    // b+c".
    name.replace('+', ' ');
    value.replace('+', ' ');
    const QString key = QUrl::fromPercentEncoding(name);
    if (!out.contains(key)) out.insert(key, QUrl::fromPercentEncoding(value));
  }
  return out;
}

}  // namespace localcloud
