/*
 * Checks the two parsers behind an update offer: version parsing with its ordering, and reading
 * one platform's entry from a manifest. All input is in memory. The two meet in the manifest's
 * version, which must parse as a semantic version and comes back without its leading "v", so
 * "v1.2.0" reads as "1.2.0".
 */
#include <gtest/gtest.h>

#include "update/semver.h"
#include "update/update_manifest.h"

using namespace korvel;

TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next.
  const char* ascending[] = {"0.9.9",         "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2",  "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.1.2",
                             "1.9.3",         "1.10.0",           "2.0.0"};
  // Comparing neighbours in both directions also catches an ordering that is not antisymmetric.
  // Numeric parts must compare as numbers: as text, "beta.11" would sort before "beta.2" and
  // "1.10.0" before "1.9.3".
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parseSemVer(ascending[i]), b = parseSemVer(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compareSemVer(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compareSemVer(*b, *a), 0);
  }
  // A leading "v" is accepted, and build metadata after "+" has no weight in the ordering.
  EXPECT_EQ(compareSemVer(*parseSemVer("1.1.2"), *parseSemVer("v1.1.2+build.7")), 0);
}

TEST(SemVer, RejectsWhatIsNotASemanticVersion) {
  // Leading zeros fail in the core and in the pre-release part. The last entry uses non-ASCII
  // digits, so a Unicode-aware digit test would wrongly let it through.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "a.b.c", "1.2.3 beta", "١.٢.٣"}) {
    EXPECT_FALSE(parseSemVer(bad).has_value()) << bad;
  }
}

TEST(UpdateManifest, ReadsThePlatformEntryOrTheTopLevelOne) {
  const QByteArray platforms = R"({"version":"v1.2.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
    "platforms":{"darwin-x86_64":{"url":"https://x/mac","signature":"m"},
                 "linux-x86_64":{"url":"https://x/linux","signature":"l"}}})";
  auto r = parseUpdateManifest(platforms, "linux-x86_64");
  ASSERT_TRUE(r.ok()) << r.error().toStdString();
  EXPECT_EQ(r->version, "1.2.0");
  EXPECT_EQ(r->url, QUrl("https://x/linux"));
  EXPECT_EQ(r->signature, "l");
  EXPECT_EQ(r->notes, "n");

  // Without a `platforms` object, the top-level `url` and `signature` serve the requested
  // platform.
  auto top = parseUpdateManifest(R"({"version":"1.3.0","url":"https://x/any","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->url, QUrl("https://x/any"));

  struct Bad {
    QByteArray json;
    const char* error;
  };
  const Bad bad[] = {
      {"[]", "The update manifest is not a JSON object"},
      {"{", "The update manifest is not a JSON object"},
      {R"({"version":"next","url":"https://x","signature":"s"})", "The update manifest has no valid `version`"},
      {R"({"version":"1.3.0","platforms":{"darwin-x86_64":{"url":"https://x","signature":"s"}}})",
       "The update manifest has no entry for the platform `linux-x86_64`"},
      {R"({"version":"1.3.0","signature":"s"})", "The update manifest has no valid `url`"},
      {R"({"version":"1.3.0","url":"https://x"})", "The update manifest has no `signature`"},
  };
  for (const auto& b : bad) EXPECT_EQ(parseUpdateManifest(b.json, "linux-x86_64").error(), b.error) << b.json.data();
}
