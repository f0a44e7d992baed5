/*
 * Serves the page's files to the web engine through the app's own URL scheme. registerPageScheme
 * describes the scheme and has to run before the application object is created. After that,
 * PageSchemeHandler answers each request with either a file or a failure.
 */
#include "app/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/page_files.h"

namespace korvel {

void registerPageScheme() {
  QWebEngineUrlScheme scheme(kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
  // SecureScheme lets the page count as a secure context, which browser features such as
  // microphone access require.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler::PageSchemeHandler(QString root, QString contentSecurityPolicy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)), csp_(std::move(contentSecurityPolicy)) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kPageHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QByteArray body;
  QByteArray mime;
  // This script comes from Qt's built-in resources, so the page folder need not hold a copy, and
  // one placed at that path would not be served.
  if (url.path() == QLatin1String("/qwebchannel.js")) {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    body = file.readAll();
    mime = "text/javascript";
  } else {
    // path() returns the decoded path, so percent-encoded dots and slashes are already plain when
    // resolvePageFile checks them.
    const auto resolved = resolvePageFile(root_, url.path());
    if (!resolved) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    QFile file(resolved->path);
    if (!file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    body = file.readAll();
    mime = resolved->mimeType;
    // The scheme handler cannot set headers in Qt 6.4: the policy travels in a <meta> tag.
    if (mime == "text/html") body.replace("__KORVEL_CSP__", csp_.toUtf8());
  }
  // The engine reads the buffer after this function has returned, so it cannot live on the stack.
  // As a child of the job, it is deleted together with it.
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(mime, buffer);
}

}  // namespace korvel
