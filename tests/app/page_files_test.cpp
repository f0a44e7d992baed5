/*
 * Checks two limits on what the app's web page can reach: which request paths turn into files on
 * disk, and which sources the content security policy lets the page use. The first test builds a
 * real folder tree with one file just outside the page folder, then asks for that file in several
 * ways. The second builds a policy for each hosting setup and searches its text for parts that
 * must or must not appear.
 */
#include "app/page_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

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
  // The link's own path lies inside the page folder while its target lies outside, so a check on
  // the path text alone would accept it.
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
    // The temp folder can itself sit behind a symlink, so both sides are compared in canonical
    // form.
    EXPECT_EQ(resolved->path, QFileInfo(root.filePath(c.file)).canonicalFilePath()) << c.path;
    EXPECT_EQ(resolved->mimeType, QByteArray(c.mime)) << c.path;
  }
}

// The semicolon at the end of an expected piece pins the end of a directive: "connect-src 'self'
// app:;" matches only when no further source follows, as when the local services have no address.
TEST(ContentPolicy, LocalModeAllowsOnlyTheLocalServicesPort) {
  struct Case {
    const char* name;
    ContentPolicyHosts hosts;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"local services running",
       {.localMode = true, .localServices = "127.0.0.1:43117"},
       {"connect-src 'self' app: http://127.0.0.1:43117 ws://127.0.0.1:43117;", "script-src 'self';",
        "object-src 'none'", "form-action 'none'", "img-src 'self' app: data:;"},
       {"127.0.0.1:*", "googleapis", "https:;"}},
      {"local services failed to start",
       {.localMode = true},
       {"connect-src 'self' app:;", "form-action 'none'"},
       {"127.0.0.1", "ws:"}},
      {"hosted services",
       {.localMode = false, .proxyOrigin = "https://proxy.example"},
       {"wss://generativelanguage.googleapis.com", "https://proxy.example", "form-action 'none'",
        "img-src 'self' app: data:;"},
       {"127.0.0.1", "img-src 'self' app: data: https:"}},
  };
  for (const Case& c : cases) {
    const QString policy = buildContentSecurityPolicy(c.hosts);
    for (const char* s : c.present) EXPECT_TRUE(policy.contains(QLatin1String(s))) << c.name << ": " << s << "\n" << policy.toStdString();
    for (const char* s : c.absent) EXPECT_FALSE(policy.contains(QLatin1String(s))) << c.name << ": " << s << "\n" << policy.toStdString();
  }
}
