#pragma once
// Serves the built page from the custom scheme app://localhost: files of the page folder,
// Qt's qwebchannel.js at the root, and index.html with the Content-Security-Policy filled in.
#include <QWebEngineUrlSchemeHandler>

namespace korvel {

inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageHost = "localhost";

// Must run before the QApplication exists.
void registerPageScheme();

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  PageSchemeHandler(QString root, QString contentSecurityPolicy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  QString root_;
  QString csp_;
};

}  // namespace korvel
