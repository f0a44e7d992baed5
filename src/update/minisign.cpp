/*
 * Checks a downloaded bundle against a minisign signature, then checks that the signed text names
 * the expected release. A parsed key goes into verifyMinisign, which verifies the data and then
 * the trusted comment, and hands back the comment's text. checkTrustedRelease reads the version
 * and target out of that text, so it must run on a comment that has already been verified. Decoded
 * keys and signatures must have exact lengths before any fixed offset into them is used.
 */
#include "update/minisign.h"

#include <QRegularExpression>

#include "update/semver.h"

#include <sodium.h>

#include <QStringList>
#include <cstring>
#include <mutex>

namespace korvel {

namespace {

// 42 bytes in all: the id starts at offset 2 and the key at offset 10. 42 bytes make 56 Base64
// characters, the length parseMinisignPublicKey tests for.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;   // algorithm, key id, public key
constexpr std::size_t kSigLineBytes = 2 + 8 + 64;   // algorithm, key id, signature
constexpr const char* kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library was already initialised, so only a negative result is a
// failure. The static makes the call happen once even with concurrent callers, and a failure is
// remembered for the life of the process.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<QByteArray> strictBase64(const QByteArray& text) {
  // Without the abort flag Qt skips characters outside the alphabet, and damaged text would still
  // decode to something. Trimming comes first because a trailing newline would otherwise abort the
  // decoding.
  auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Blank lines are dropped only at the end. Those in between stay, because verifyMinisign addresses
// the lines by index.
QStringList contentLines(const QByteArray& text) {
  QStringList lines;
  for (const QByteArray& line : text.split('\n')) {
    QByteArray l = line;
    if (l.endsWith('\r')) l.chop(1);
    lines << QString::fromUtf8(l);
  }
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  return lines;
}

QString keyIdText(const std::uint8_t* id) {
  // minisign prints the id little-endian as upper-case hex.
  QByteArray bytes(reinterpret_cast<const char*>(id), 8);
  // The bytes 01 02 … 08 come out as 0807060504030201.
  std::reverse(bytes.begin(), bytes.end());
  return QString::fromLatin1(bytes.toHex().toUpper());
}

Result<MinisignPublicKey> keyFromLine(const QString& line) {
  const auto raw = strictBase64(line.toLatin1());
  // The size test must pass before the two copies below, which read up to byte 42. Keys carry "Ed"
  // only; the "ED" form exists for signatures.
  if (!raw || std::size_t(raw->size()) != kKeyLineBytes || !raw->startsWith("Ed")) {
    return fail(QStringLiteral("Invalid update public key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.keyId.data(), raw->constData() + 2, 8);
  std::memcpy(key.key.data(), raw->constData() + 10, 32);
  return key;
}

}  // namespace

Result<MinisignPublicKey> parseMinisignPublicKey(const QString& text) {
  const QString trimmed = text.trimmed();
  // The bytes "Ed" encode to "RW", which marks a bare key line. An encoded key file starts with
  // the encoding of "untrusted", so the two forms are not confused.
  if (trimmed.startsWith(QLatin1String("RW")) && trimmed.size() == 56) return keyFromLine(trimmed);
  const auto file = strictBase64(trimmed.toLatin1());
  if (!file) return fail(QStringLiteral("Invalid update public key"));
  const QStringList lines = contentLines(*file);
  // Searches from the bottom, so the comment line above the key is never reached in a normal file.
  // The first line that qualifies decides: if it does not parse, no other line is tried.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!it->startsWith(QLatin1String("untrusted comment:")) && !it->trimmed().isEmpty()) return keyFromLine(it->trimmed());
  }
  return fail(QStringLiteral("Invalid update public key"));
}

Result<QString> verifyMinisign(const MinisignPublicKey& key, const QByteArray& data, const QString& signatureText) {
  if (!sodiumReady()) return fail(QStringLiteral("The signature library could not start"));
  const auto file = strictBase64(signatureText.toLatin1());
  if (!file) return fail(QStringLiteral("The update signature is not valid Base64"));
  const QStringList lines = contentLines(*file);
  // Expected order: untrusted comment, signature, trusted comment, global signature. The first
  // line is not examined, and lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[2].startsWith(QLatin1String(kTrustedPrefix))) {
    return fail(QStringLiteral("The update signature is malformed"));
  }
  const auto sig = strictBase64(lines[1].toLatin1());
  const auto global = strictBase64(lines[3].toLatin1());
  if (!sig || std::size_t(sig->size()) != kSigLineBytes || !global || global->size() != crypto_sign_BYTES) {
    return fail(QStringLiteral("The update signature is malformed"));
  }
  const auto* sigBytes = reinterpret_cast<const unsigned char*>(sig->constData());
  const bool prehashed = sig->startsWith("ED");
  if (!prehashed && !sig->startsWith("Ed")) return fail(QStringLiteral("Unsupported signature algorithm"));
  // Comparing ids first gives a wrong key its own message. A matching id proves nothing by itself;
  // the signature check below still decides.
  if (std::memcmp(sigBytes + 2, key.keyId.data(), 8) != 0) {
    return fail(QStringLiteral("The update was signed with another key (%1, expected %2)")
                    .arg(keyIdText(sigBytes + 2), keyIdText(key.keyId.data())));
  }
  const unsigned char* signature = sigBytes + 10;

  int verified;
  if (prehashed) {
    // The full 64 bytes are required: BLAKE2b mixes the output length into the hash, so a shorter
    // buffer would give a different value, not a prefix. The null key of length 0 selects the
    // unkeyed form.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.constData()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.constData()),
                                           data.size(), key.key.data());
  }
  if (verified != 0) return fail(QStringLiteral("Signature verification failed"));

  // The trusted comment is signed together with the signature so it cannot be swapped.
  QByteArray signedComment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so the prefix has to be cut off first.
  const QString trustedComment = lines[2].mid(int(std::strlen(kTrustedPrefix)));
  signedComment += trustedComment.toUtf8();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->constData()),
                                  reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                  signedComment.size(), key.key.data()) != 0) {
    return fail(QStringLiteral("Trusted comment verification failed"));
  }
  return trustedComment;
}

Result<void> checkTrustedRelease(const QString& trustedComment, const QString& version, const QString& target) {
  QString signedVersion, signedTarget;
  static const QRegularExpression separators(QStringLiteral("\\s+"));
  // For "version:1.2.0 target:linux-x86_64" this yields "1.2.0" and "linux-x86_64". Other fields
  // are skipped, and a repeated field takes its last value. A missing version stays empty, which
  // parseSemVer refuses.
  for (const QString& field : trustedComment.split(separators, Qt::SkipEmptyParts)) {
    if (field.startsWith(QLatin1String("version:"))) signedVersion = field.mid(8);
    if (field.startsWith(QLatin1String("target:"))) signedTarget = field.mid(7);
  }
  const auto signedSemVer = parseSemVer(signedVersion);
  const auto expectedSemVer = parseSemVer(version);
  // Compared by precedence rather than as text, so "v1.2.0" and "1.2.0" agree.
  if (!signedSemVer || !expectedSemVer || compareSemVer(*signedSemVer, *expectedSemVer) != 0) {
    return fail(QStringLiteral("The update is signed as version %1, not %2")
                    .arg(signedVersion.isEmpty() ? QStringLiteral("(none)") : signedVersion, version));
  }
  if (signedTarget != target) {
    return fail(QStringLiteral("The update is signed for %1, not %2")
                    .arg(signedTarget.isEmpty() ? QStringLiteral("(no target)") : signedTarget, target));
  }
  return {};
}

}  // namespace korvel
