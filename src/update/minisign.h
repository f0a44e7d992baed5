#pragma once
// minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 hash in the
// prehashed form minisign makes by default), verified with libsodium.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

#include "base/result.h"

namespace korvel {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the build setting form: Base64 of a minisign public key file
// ("untrusted comment: …" line and the key line); also the bare key line ("RW…").
Result<MinisignPublicKey> parseMinisignPublicKey(const QString& text);

// Verifies data against a signature given as Base64 of a .minisig file: the signature
// line, then the trusted comment and its global signature. Returns the trusted comment.
Result<QString> verifyMinisign(const MinisignPublicKey& key, const QByteArray& data, const QString& signatureText);

// The signed release names what it is: its trusted comment carries "version:X.Y.Z" and
// "target:NAME" (tab- or space-separated with the "file:" entry), so a correctly signed older
// or other-platform bundle cannot be served as this release.
Result<void> checkTrustedRelease(const QString& trustedComment, const QString& version, const QString& target);

}  // namespace korvel
