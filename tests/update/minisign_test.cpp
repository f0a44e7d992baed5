/*
 * Checks minisign key parsing, signature verification and the rule that a signed release comment
 * must match the offered update. Two signing keys are made once for the suite and shared, with the
 * files to be signed written to the same temporary folder. Tests sign real data, then alter one
 * part at a time, so each rejection can be traced to that part. The release comment check needs no
 * keys and runs on plain strings.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "update/update_fixtures.h"

using namespace korvel;

class Minisign : public ::testing::Test {
 protected:
  // The folder comes first because both keys are given paths inside it; teardown deletes it last
  // for the same reason.
  static void SetUpTestSuite() {
    dir = new QTemporaryDir;
    signer = new test::SigningKey(QDir(dir->path()).filePath("k1"));
    other = new test::SigningKey(QDir(dir->path()).filePath("k2"));
  }
  static void TearDownTestSuite() {
    delete signer;
    delete other;
    delete dir;
  }
  // The file is closed when `f` goes out of scope, so its content is complete before the caller
  // signs it. EXPECT is used because ASSERT does not compile in a function that returns a value.
  static QString write(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(dir->path()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // After a parse failure the test is already marked as failed, and the empty key returned just
  // keeps the error result from being dereferenced.
  static MinisignPublicKey key(const test::SigningKey& k) {
    auto parsed = parseMinisignPublicKey(k.publicKey);
    EXPECT_TRUE(parsed.ok()) << parsed.error().toStdString();
    return parsed.ok() ? *parsed : MinisignPublicKey{};
  }
  static inline QTemporaryDir* dir = nullptr;
  static inline test::SigningKey* signer = nullptr;
  static inline test::SigningKey* other = nullptr;
};

TEST_F(Minisign, PublicKeySettingIs152CharactersAndTheBareKeyLineAlsoParses) {
  EXPECT_EQ(signer->publicKey.size(), 152);
  // The setting is the whole key file in base64: a comment line, then the key line, which is
  // picked out by index 1 below.
  const QByteArray file = QByteArray::fromBase64(signer->publicKey.toLatin1());
  const QString bareLine = QString::fromLatin1(file.split('\n').at(1));
  auto bare = parseMinisignPublicKey(bareLine);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->key, key(*signer).key);

  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IG5vIGtleQo=" /* comment only */}) {
    EXPECT_FALSE(parseMinisignPublicKey(QString::fromLatin1(bad)).ok()) << bad;
  }
}

TEST_F(Minisign, BothSignatureFormsVerifyAndAnyChangeIsRejected) {
  const QByteArray data = QByteArray("korvel update bundle ").repeated(5000);
  const QString path = write("bundle.bin", data);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed (whole file)" : "ED (BLAKE2b-512 prehash)");
    const QString signature = signer->sign(path, legacy);
    const QByteArray sigFile = QByteArray::fromBase64(signature.toLatin1());
    // The algorithm letters are the first two bytes of the signature, so they show in its base64:
    // "Ed" (45 64) starts with "RW" and "ED" (45 44) with "RU". Without this check both rounds
    // could test the same form unnoticed.
    ASSERT_TRUE(sigFile.split('\n').at(1).startsWith(legacy ? "RW" : "RU")) << "the tool made the form under test";

    EXPECT_TRUE(verifyMinisign(key(*signer), data, signature).ok());

    QByteArray flipped = data;
    // Flips the lowest bit of one byte, so the length stays the same and only the content differs.
    flipped[1234] = char(flipped[1234] ^ 1);
    EXPECT_EQ(verifyMinisign(key(*signer), flipped, signature).error(), "Signature verification failed");
    EXPECT_FALSE(verifyMinisign(key(*signer), data + "x", signature).ok());

    // Data and signature are both intact here; only the key differs, and the error must say so
    // instead of reporting damaged data.
    EXPECT_TRUE(verifyMinisign(key(*other), data, signature).error().startsWith("The update was signed with another key"));

    // A swapped trusted comment breaks the global signature.
    QByteArray forged = sigFile;
    // The signature over the data still holds, so the failure must come from the second signature,
    // which also covers this comment.
    forged.replace("trusted comment: file:", "trusted comment: fake:");
    EXPECT_EQ(verifyMinisign(key(*signer), data, QString::fromLatin1(forged.toBase64())).error(),
              "Trusted comment verification failed");
  }
}

TEST_F(Minisign, MalformedSignaturesAreRejectedWithoutCrashing) {
  const QString path = write("small.bin", "abc");
  const QByteArray sigFile = QByteArray::fromBase64(signer->sign(path).toLatin1());
  const QList<QByteArray> lines = sigFile.split('\n');
  // The cases go from no content at all to a file with one bad field. In the last one "RUxx"
  // replaces the first four characters, which keeps the length but turns the algorithm letters
  // from "ED" into "EL", so a length check alone would not catch it.
  const QByteArray cases[] = {
      "",
      "%%%",
      QByteArray("only one line").toBase64(),
      (lines[0] + "\n" + lines[1]).toBase64(),                                        // no trusted comment
      (lines[0] + "\n" + lines[1].left(20) + "\n" + lines[2] + "\n" + lines[3]).toBase64(),  // short signature
      (lines[0] + "\nRUxx" + lines[1].mid(4) + "\n" + lines[2] + "\n" + lines[3]).toBase64(),  // unknown algorithm
  };
  for (const auto& c : cases) EXPECT_FALSE(verifyMinisign(key(*signer), "abc", QString::fromLatin1(c)).ok()) << c.data();
}

TEST(SignedReleaseComment, MustNameTheOfferedVersionAndTarget) {
  struct Case {
    const char* comment;
    const char* error;  // nullptr: accepted
  } const cases[] = {
      {"file:korvel-1.2.0-linux-x86_64.tar.gz\tversion:1.2.0\ttarget:linux-x86_64", nullptr},
      {"version:1.2.0 target:linux-x86_64", nullptr},
      {"file:korvel-1.0.0-linux-x86_64.tar.gz\tversion:1.0.0\ttarget:linux-x86_64",
       "The update is signed as version 1.0.0, not 1.2.0"},
      {"file:korvel.tar.gz", "The update is signed as version (none), not 1.2.0"},
      {"version:1.2.0\ttarget:linux-aarch64", "The update is signed for linux-aarch64, not linux-x86_64"},
      {"version:1.2.0", "The update is signed for (no target), not linux-x86_64"},
      {"version:1.2.0\ttarget:linux-x86_64-extra", "The update is signed for linux-x86_64-extra, not linux-x86_64"},
  };
  for (const Case& c : cases) {
    const auto r = checkTrustedRelease(QString::fromUtf8(c.comment), QStringLiteral("1.2.0"), QStringLiteral("linux-x86_64"));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.comment;
      EXPECT_EQ(r.error(), QString::fromUtf8(c.error)) << c.comment;
    } else {
      EXPECT_TRUE(r.ok()) << c.comment << ": " << r.error().toStdString();
    }
  }
}
