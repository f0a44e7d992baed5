/*
 * Pins two decisions about addresses the page asks for: whether a navigation stays in the app,
 * goes to an outside program or is refused, and which addresses may be opened outside at all. Both
 * tests are tables that compare the verdict or the rewritten address with the expected one.
 */
#include "app/page_origin.h"

#include <gtest/gtest.h>

using namespace korvel;

// A web address opens externally for a click in the main frame, but is refused for a script's
// navigation or a click in a subframe. The port is part of the origin, so the app's own host with
// a port added is refused.
TEST(PageOrigin, NavigationStaysOnTheAppsOrigin) {
  using V = NavigationVerdict;
  struct Case {
    const char* url;
    bool linkClicked;
    bool mainFrame;
    V verdict;
  } const cases[] = {
      {"app://localhost/", false, true, V::Allow},
      {"app://localhost/workspace.html#notes", true, true, V::Allow},
      {"https://example.com/", false, true, V::Refuse},  // location.href = ...
      {"https://example.com/", true, true, V::OpenExternally},
      {"http://127.0.0.1:8080/", true, true, V::OpenExternally},
      {"http://127.0.0.1:8080/", true, false, V::Refuse},
      {"file:///etc/passwd", true, true, V::Refuse},
      {"javascript:alert(1)", true, true, V::Refuse},
      {"app://evil.example/", false, true, V::Refuse},
      {"app://localhost:1234/", false, true, V::Refuse},
      {"about:blank", false, true, V::Refuse},
      {"about:blank", false, false, V::Allow},
      {"data:text/html,hi", false, true, V::Refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judgeNavigation(QUrl(QString::fromUtf8(c.url)), c.linkClicked, c.mainFrame), c.verdict)
        << c.url << " link=" << c.linkClicked << " main=" << c.mainFrame;
  }
}

// Parameter names are compared after percent-decoding and without regard to case: %61ttach reads
// as attach and is dropped, while cc stays. When the dropped parameter was the only one, the
// question mark goes too.
TEST(PageOrigin, ExternalAddressesAreWebOrMailWithoutAttachments) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } const cases[] = {
      {"https://example.com/a?b=1", "https://example.com/a?b=1"},
      {"mailto:a@example.com?subject=Hi&attach=/home/me/.ssh/id_rsa&body=x",
       "mailto:a@example.com?subject=Hi&body=x"},
      {"mailto:a@example.com?ATTACHMENT=%2Fetc%2Fshadow", "mailto:a@example.com"},
      {"mailto:a@example.com?%61ttach=/etc/passwd&cc=b@example.com", "mailto:a@example.com?cc=b@example.com"},
      {"file:///etc/passwd", nullptr},
      {"smb://host/share", nullptr},
  };
  for (const Case& c : cases) {
    const auto url = externalUrl(QString::fromUtf8(c.in));
    if (!c.out) {
      ASSERT_FALSE(url.ok()) << c.in;
      EXPECT_EQ(url.error(), QStringLiteral("Only http, https and mailto addresses can be opened: %1").arg(c.in));
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.in << ": " << url.error().toStdString();
    EXPECT_EQ(url->toString(), QString::fromUtf8(c.out)) << c.in;
  }
}
