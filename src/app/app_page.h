#pragma once
// The page of a web window: it stays on the app's origin (see page_origin.h).
#include <QWebEnginePage>
#include <functional>

namespace korvel {

class AppPage : public QWebEnginePage {
  Q_OBJECT

 public:
  using OpenExternal = std::function<void(const QUrl&)>;
  AppPage(QWebEngineProfile* profile, OpenExternal openExternal, QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  OpenExternal openExternal_;
};

}  // namespace korvel
