// The update check's outside input: the manifest, the versions in it, the public key setting
// and the .minisig text, verified against a real key over a fixed bundle.
#include "fuzz_support.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/update_manifest.h"

namespace {
// A key made with packaging/update-signing for the fuzz seeds; the seeds hold signatures of
// kBundle by it (one prehashed with version 1.2.3 and target linux-x86_64, one legacy).
const char kPublicKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzAwRjE5N0MzQzRFRDQzOApSV1E0MUU0OGZCa1B3Skt1WDgrcVVTS0pxQWtPUDdS"
    "UWJPbGVyWk5ES0kxQTRQdUFLRHFOZDNKMQo=";
const QByteArray kBundle("korvel update bundle");
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto key = korvel::parseMinisignPublicKey(QString::fromLatin1(kPublicKey));
  FUZZ_CHECK(key.ok());
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange(0, 3);
  const QByteArray raw = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());
  const QString text = QString::fromUtf8(raw);
  switch (mode) {
    case 0: {
      const auto release = korvel::parseUpdateManifest(raw, QStringLiteral("linux-x86_64"));
      if (release) {
        FUZZ_CHECK(korvel::parseSemVer(release->version).has_value(), release->version);
        FUZZ_CHECK(release->url.isValid() && !release->signature.isEmpty());
        (void)korvel::verifyMinisign(*key, kBundle, release->signature);
      }
      break;
    }
    case 1: {
      // Two versions, one per line: the canonical text parses back to the same version.
      const qsizetype nl = text.indexOf(u'\n');
      const auto a = korvel::parseSemVer(text.left(nl < 0 ? text.size() : nl));
      const auto b = korvel::parseSemVer(nl < 0 ? QString() : text.mid(nl + 1));
      if (a) {
        const auto again = korvel::parseSemVer(korvel::semVerText(*a));
        FUZZ_CHECK(again && korvel::compareSemVer(*again, *a) == 0 && korvel::semVerText(*again) == korvel::semVerText(*a),
                   text);
      }
      if (a && b) {
        const int ab = korvel::compareSemVer(*a, *b), ba = korvel::compareSemVer(*b, *a);
        FUZZ_CHECK((ab > 0) - (ab < 0) == (ba < 0) - (ba > 0), text);
      }
      break;
    }
    case 2:
      (void)korvel::parseMinisignPublicKey(text);
      break;
    default: {
      const auto comment = korvel::verifyMinisign(*key, kBundle, text);
      if (comment) (void)korvel::checkTrustedRelease(*comment, QStringLiteral("1.2.3"), QStringLiteral("linux-x86_64"));
      (void)korvel::checkTrustedRelease(text, QStringLiteral("1.2.3"), QStringLiteral("linux-x86_64"));
      break;
    }
  }
  return 0;
}
