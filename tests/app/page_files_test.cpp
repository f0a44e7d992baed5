#include "app/page_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/content_policy.h"

using namespace korvel;

TEST(PageFiles, ServesFilesInsideThePageFolderOnly) {
  QTemporaryDir tmp;
  QDir root(tmp.path());
  root.mkpath("page/assets");
  for (const char* f : {"page/index.html", "page/assets/app.js", "secret.txt"}) {
    QFile file(root.filePath(f));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  QFile::link(root.filePath("secret.txt"), root.filePath("page/link.txt"));
  const QString page = root.filePath("page");

  struct Case {
    const char* path;
    const char* file;  // expected file relative to the temp root, or nullptr when refused
    const char* mime;
  };
  const Case cases[] = {
      {"/", "page/index.html", "text/html"},
      {"", "page/index.html", "text/html"},
      {"/assets/app.js", "page/assets/app.js", "text/javascript"},
      {"/assets/../index.html", "page/index.html", "text/html"},
      {"/../secret.txt", nullptr, nullptr},
      {"/assets/../../secret.txt", nullptr, nullptr},
      {"/link.txt", nullptr, nullptr},  // a symlink out of the folder
      {"/assets", nullptr, nullptr},    // a folder
      {"/missing.js", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto resolved = resolvePageFile(page, QString::fromUtf8(c.path));
    if (!c.file) {
      EXPECT_FALSE(resolved.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << c.path;
    EXPECT_EQ(resolved->path, QFileInfo(root.filePath(c.file)).canonicalFilePath()) << c.path;
    EXPECT_EQ(resolved->mimeType, QByteArray(c.mime)) << c.path;
  }
}

TEST(ContentPolicy, LocalModeAllowsOnlyLoopbackServices) {
  const QString local = buildContentSecurityPolicy({.localMode = true});
  EXPECT_TRUE(local.contains("connect-src 'self' app: http://127.0.0.1:* ws://127.0.0.1:*;")) << local.toStdString();
  EXPECT_FALSE(local.contains("googleapis"));
  EXPECT_TRUE(local.contains("script-src 'self';"));
  EXPECT_TRUE(local.contains("object-src 'none'"));

  const QString cloud = buildContentSecurityPolicy({.localMode = false, .proxyOrigin = "https://proxy.example"});
  EXPECT_FALSE(cloud.contains("127.0.0.1"));
  EXPECT_TRUE(cloud.contains("wss://generativelanguage.googleapis.com"));
  EXPECT_TRUE(cloud.contains("https://proxy.example"));
}
