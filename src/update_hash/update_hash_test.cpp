// test-label: account
// Offline update metadata: the signature covers the bytes, and every check of the metadata,
// the signature file and the chosen artifact refuses with its own text. Each run signs with a
// key of its own.

#include "src/update_hash/update_hash.h"

#include "libs/zqh_common/src/password_security/password_security.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <functional>

namespace vantor::update_hash {
namespace {

using ordered_json = nlohmann::ordered_json;
using zqh_common::password_security::base64_encode;

// Exactly 64 hex digits, the length the digest check accepts; the "short digest" case drops the
// first character to get 63.
const char* const kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The URL is built from `file_name`, so its basename and the signed name agree by default. A test
// that wants them to differ overwrites one of the two after the object is made.
ordered_json artifact(std::string platform, std::string file_name = "Vantor-linux.tar.zst") {
  return ordered_json{{"platform", platform},
                      {"arch", "x86_64"},
                      {"format", "tar.zst"},
                      {"url", "https://updates.example.test/1.4.2/" + file_name},
                      {"file_name", file_name},
                      {"size", 123456789},
                      {"sha256", kSha}};
}

// Metadata that passes as it stands. The cases below reach into it by position: index 0 is the
// Windows artifact and index 1 the Linux one that `kExpected` asks for, so keep that order. The
// wanted artifact comes second, which means that taking simply the first entry would fail the
// tests.
ordered_json metadata_object() {
  return ordered_json{{"schema_version", 1},
                      {"app", "vantor"},
                      {"package_id", "org.vantor.Vantor"},
                      {"version", "1.4.2"},
                      {"release_id", "v1.4.2"},
                      {"published_at", "2026-12-01T10:00:00Z"},
                      {"signature_key_id", "test-release-key1"},
                      {"artifacts", {artifact("windows", "Vantor.msi"), artifact("linux")}}};
}

// GoogleTest builds a new fixture for each test, so the key pair is made again every time and a
// signature made in one test does not verify in another. The helpers go from the inside out:
// `signature_bytes` signs, `signature_file` wraps the result in JSON, and `verify` passes both to
// the code under test with the fixture's public key.
class UpdateMetadataTest : public ::testing::Test {
 protected:
  UpdateMetadataTest() {
    // `sodium_init` gives 0 the first time, 1 when the library is already set up and -1 on
    // failure. Later fixtures in the same process therefore see 1, which has to pass too.
    EXPECT_GE(sodium_init(), 0);
    // The same id stands in the metadata's `signature_key_id` and is the default of
    // `signature_file`; changing it in one place only makes the valid cases fail.
    key_.key_id = "test-release-key1";
    crypto_sign_keypair(key_.public_key.data(), secret_);
  }

  std::string signature_bytes(std::string_view metadata) {
    // What is signed is the label followed directly by the metadata bytes. Signing the metadata
    // alone would be signing another message, and the cases that expect acceptance would be
    // refused.
    std::string message = std::string(kSigningLabel) + std::string(metadata);
    std::vector<uint8_t> signature(crypto_sign_BYTES);
    // The length pointer may be null because a detached Ed25519 signature has a fixed size, the
    // `crypto_sign_BYTES` already reserved.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_);
    return std::string(signature.begin(), signature.end());
  }
  // Puts the bytes into the file without looking at their number or content; what is wrong with
  // them is left for the verifier to find.
  static std::string signature_file(std::string_view bytes, const char* key_id = "test-release-key1") {
    std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    return ordered_json{{"schema_version", 1},
                        {"algorithm", "ed25519"},
                        {"key_id", key_id},
                        {"signature", base64_encode(raw)}}
        .dump();
  }

  Result<VerifiedUpdate> verify(std::string_view metadata, std::string_view signature,
                                UpdateExpectation expected = kExpected) {
    return verify_update_metadata(metadata, signature, expected, key_);
  }
  // Signs `metadata` as given and verifies it.
  Result<VerifiedUpdate> verify_signed(const std::string& metadata, UpdateExpectation expected = kExpected) {
    // The signature is made over the very string that is verified, so a refusal seen through this
    // helper comes from what the metadata says and not from its signature.
    return verify(metadata, signature_file(signature_bytes(metadata)), expected);
  }

  // Has to be static, since a default argument cannot name an ordinary member. The helpers above
  // may use it before its declaration because default arguments are looked up in the complete
  // class.
  static inline const UpdateExpectation kExpected{"Vantor-linux.tar.zst", "org.vantor.Vantor", "linux", "x86_64",
                                                  "tar.zst"};
  ReleaseKey key_;
  unsigned char secret_[crypto_sign_SECRETKEYBYTES];
};

// An unexpected success becomes a text that equals none of the refusals, so the comparison fails
// and shows what happened, without reading an error that is not there.
std::string failure_of(const Result<VerifiedUpdate>& result) {
  return result ? std::string("(accepted)") : result.error().message;
}

TEST_F(UpdateMetadataTest, ASignedMetadataGivesItsArtifactForThisSystem) {
  // Indented by two spaces on purpose: the layout of the JSON is free as long as the signed bytes
  // and the verified bytes are the same.
  auto verified = verify_signed(metadata_object().dump(2));
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(*verified, (VerifiedUpdate{"1.4.2", "https://updates.example.test/1.4.2/Vantor-linux.tar.zst",
                                       "Vantor-linux.tar.zst", kSha, 123456789}));
}

TEST_F(UpdateMetadataTest, TheSignatureCoversTheBytesNotTheValue) {
  const std::string metadata = metadata_object().dump();
  const std::string signature = signature_file(signature_bytes(metadata));
  // The unchanged pair must pass first; otherwise the refusals below could come from a bad
  // signature and would prove nothing about the changes.
  ASSERT_TRUE(verify(metadata, signature));

  // Erasing "app" and adding it again moves it to the end, because `ordered_json` keeps insertion
  // order. The JSON value is the same but its bytes differ, which is enough to break the
  // signature.
  ordered_json reordered = metadata_object();
  reordered.erase("app");
  reordered["app"] = "vantor";
  for (const std::string& changed : {metadata + " ", metadata + "\n", reordered.dump()})
    EXPECT_EQ(failure_of(verify(changed, signature)), "invalid update metadata signature");

  ordered_json bigger = metadata_object();
  bigger["artifacts"][1]["size"] = 1;
  EXPECT_EQ(failure_of(verify(bigger.dump(), signature)), "invalid update metadata signature");
  // Without a release key even a good signature is refused, with the same text as a key id that
  // does not match.
  EXPECT_EQ(failure_of(verify_update_metadata(metadata, signature, kExpected, std::nullopt)),
            "unsupported update signature key");
}

// The form of the release id is judged before it is compared with the version: "v1.4.2-beta"
// beside "1.4.2" reports the form, not the mismatch. "1.4" lacks a third part, and "1.70000.2"
// fails although it has three numeric ones. "v0.0.0" has the right form but is refused with a text
// of its own.
TEST_F(UpdateMetadataTest, ReleaseIdAndVersionMustAgree) {
  struct Case {
    const char* release_id;
    const char* version;
    std::string failure;  // empty: accepted
  } cases[] = {
      {"v1.4.2", "1.4.2", ""},
      {"1.4.2", "1.4.2", ""},
      {"1.4", "1.4", "Release id is not a stable display version: 1.4"},
      {"v1.4.2-beta", "1.4.2", "Release id is not a stable display version: v1.4.2-beta"},
      {"1.70000.2", "1.70000.2", "Release id is not a stable display version: 1.70000.2"},
      {"v0.0.0", "0.0.0", "Release id has invalid display version: v0.0.0"},
      {"v1.4.2", "1.4.3", "offline update metadata version and release id mismatch"},
  };
  for (const auto& c : cases) {
    ordered_json metadata = metadata_object();
    metadata["release_id"] = c.release_id;
    metadata["version"] = c.version;
    auto result = verify_signed(metadata.dump());
    // The whole text is compared here, not a prefix. An accepted result turns into the empty text,
    // which is what the first two rows expect.
    EXPECT_EQ(result ? std::string() : result.error().message, c.failure) << c.release_id;
  }
}

TEST_F(UpdateMetadataTest, SignatureFileChecksComeInOrder) {
  const std::string metadata = metadata_object().dump();
  const std::string good = signature_bytes(metadata);
  std::vector<uint8_t> raw(good.begin(), good.end());
  std::string canonical = base64_encode(raw);
  std::vector<uint8_t> high_last = raw;
  // The last 32 bytes of an Ed25519 signature are a little-endian number below the group order,
  // just over 2^252, so a genuine last byte is at most 0x10. Setting its top three bits, as in
  // 0x0A to 0xEA, puts it out of range while the length stays 64.
  high_last.back() |= 0xE0;
  // 64 bytes end in one byte: two characters and "=="; the second one's low four bits are left over.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string leftover_bits = canonical;
  // The 64 bytes take 88 characters: 84 for the first 63 bytes, two for the last byte and "==".
  // Index 85 is thus the second character of the last byte, and flipping its lowest bit turns "Q"
  // (16) into "R" (17). A lenient decoder would still get the same 64 bytes, so the refusal shows
  // that just one spelling is accepted.
  leftover_bits[85] = alphabet[alphabet.find(canonical[85]) ^ 1];

  // Starts from a valid file for every row, so that a row differs from it only by its own change.
  auto with = [&](std::function<void(ordered_json&)> change) {
    ordered_json file{{"schema_version", 1}, {"algorithm", "ed25519"}, {"key_id", "test-release-key1"},
                      {"signature", canonical}};
    change(file);
    return file.dump();
  };
  // The row with a key twice is written out by hand, since a JSON object in memory holds one value
  // for each key. Cutting the text at 86 characters removes exactly the "==".
  struct Case {
    const char* name;
    std::string file;
    std::string failure;  // a prefix of the refusal
  } cases[] = {
      {"not JSON", "{", "invalid update signature JSON: "},
      {"a key missing", with([](auto& f) { f.erase("key_id"); }), "invalid update signature JSON: "},
      {"a key twice", R"({"schema_version":1,"algorithm":"ed25519","algorithm":"ed25519","key_id":"test-release-key1","signature":")" +
                          canonical + "\"}",
       "invalid update signature JSON: "},
      {"text after the object", with([](auto&) {}) + " x", "invalid update signature JSON: "},
      {"schema 2", with([](auto& f) { f["schema_version"] = 2; }), "unsupported update signature schema version"},
      {"negative schema", with([](auto& f) { f["schema_version"] = -1; }), "invalid update signature JSON: "},
      {"algorithm in capitals", with([](auto& f) { f["algorithm"] = "Ed25519"; }),
       "unsupported update signature algorithm"},
      {"padding left out", with([&](auto& f) { f["signature"] = canonical.substr(0, 86); }),
       "invalid update signature base64"},
      {"white space inside", with([&](auto& f) { f["signature"] = canonical.substr(0, 40) + " " + canonical.substr(40); }),
       "invalid update signature base64"},
      {"bits left over", with([&](auto& f) { f["signature"] = leftover_bits; }), "invalid update signature base64"},
      {"63 bytes", with([&](auto& f) { f["signature"] = base64_encode(std::span(raw).first(63)); }),
       "invalid update signature length or encoding"},
      {"65 bytes",
       with([&](auto& f) {
         // 65 bytes also encode to 88 characters, with one "=" in place of two, so the length of
         // the text cannot tell them from 64; the decoded bytes have to be counted.
         auto longer = raw;
         longer.push_back(0);
         f["signature"] = base64_encode(longer);
       }),
       "invalid update signature length or encoding"},
      {"last byte too high", with([&](auto& f) { f["signature"] = base64_encode(high_last); }),
       "invalid update signature bytes"},
      {"key id in another case", with([](auto& f) { f["key_id"] = "TEST-release-key1"; }),
       "unsupported update signature key"},
  };
  for (const auto& c : cases) {
    auto result = verify(metadata, c.file);
    // Stops the test at the first row that is accepted, because the next line reads the error.
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.failure)) << c.name << ": " << result.error().message;
  }
}

// The first artifact is not the one wanted here, yet a missing key or a path in its file name
// still refuses the whole metadata. Platform and architecture are compared exactly, so "Linux" and
// "amd64" match nothing. A bare "?" counts as a query, and a slash after the name leaves an empty
// basename, reported as a mismatch.
TEST_F(UpdateMetadataTest, SignedMetadataMustBeForThisPackage) {
  struct Case {
    const char* name;
    // Applied before signing, so each row carries a valid signature and reaches the check it is
    // meant for.
    std::function<void(ordered_json&)> change;
    std::string failure;
  } cases[] = {
      {"schema 2", [](auto& m) { m["schema_version"] = 2; }, "unsupported update metadata schema version"},
      {"another key id", [](auto& m) { m["signature_key_id"] = "other-release-key"; },
       "update metadata signature key id mismatch"},
      {"another app", [](auto& m) { m["app"] = "Vantor"; }, "update metadata app mismatch"},
      {"another package", [](auto& m) { m["package_id"] = "org.example.other"; },
       "update metadata package id is not allowed"},
      {"an artifact missing a key", [](auto& m) { m["artifacts"][0].erase("sha256"); },
       "invalid update metadata JSON: "},
      {"a size that is not a number", [](auto& m) { m["artifacts"][1]["size"] = "12"; },
       "invalid update metadata JSON: "},
      {"another platform's artifact with a path", [](auto& m) { m["artifacts"][0]["file_name"] = "../Vantor.msi"; },
       "invalid update artifact file name"},
      {"two matching artifacts", [](auto& m) { m["artifacts"].push_back(artifact("linux")); },
       "multiple matching update artifacts found"},
      {"architecture in other words", [](auto& m) { m["artifacts"][1]["arch"] = "amd64"; },
       "matching update artifact not found"},
      {"platform in capitals", [](auto& m) { m["artifacts"][1]["platform"] = "Linux"; },
       "matching update artifact not found"},
      {"short digest", [](auto& m) { m["artifacts"][1]["sha256"] = std::string(kSha).substr(1); },
       "invalid update artifact sha256"},
      {"not a URL", [](auto& m) { m["artifacts"][1]["url"] = "updates example test"; }, "invalid update artifact URL: "},
      {"query", [](auto& m) { m["artifacts"][1]["url"] = "https://h.test/Vantor-linux.tar.zst?"; },
       "update artifact URL must not contain query or fragment"},
      {"fragment", [](auto& m) { m["artifacts"][1]["url"] = "https://h.test/Vantor-linux.tar.zst#top"; },
       "update artifact URL must not contain query or fragment"},
      {"plain HTTP", [](auto& m) { m["artifacts"][1]["url"] = "http://h.test/Vantor-linux.tar.zst"; },
       "signed update artifact URL must be an HTTPS URL without credentials"},
      {"a user name", [](auto& m) { m["artifacts"][1]["url"] = "https://me@h.test/Vantor-linux.tar.zst"; },
       "signed update artifact URL must be an HTTPS URL without credentials"},
      {"a password", [](auto& m) { m["artifacts"][1]["url"] = "https://:pw@h.test/Vantor-linux.tar.zst"; },
       "signed update artifact URL must be an HTTPS URL without credentials"},
      {"no path", [](auto& m) { m["artifacts"][1]["url"] = "https://h.test"; }, "update artifact URL has no basename"},
      {"slash after the name", [](auto& m) { m["artifacts"][1]["url"] = "https://h.test/Vantor-linux.tar.zst/"; },
       "update artifact URL basename mismatch"},
      {"another name in the URL", [](auto& m) { m["artifacts"][1]["url"] = "https://h.test/Vantor.tar.zst"; },
       "update artifact URL basename mismatch"},
  };
  for (const auto& c : cases) {
    ordered_json metadata = metadata_object();
    c.change(metadata);
    auto result = verify_signed(metadata.dump());
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message.starts_with(c.failure)) << c.name << ": " << result.error().message;
  }
}

// The counterpart of the refusals above. The URL may have a port and further folders, since only
// its last part is compared with the file name, and a digest may be in capitals.
TEST_F(UpdateMetadataTest, AcceptedArtifactForms) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
  } cases[] = {
      {"a port", [](auto& m) { m["artifacts"][1]["url"] = "https://h.test:8443/r/Vantor-linux.tar.zst"; }},
      {"an upper-case digest", [](auto& m) { m["artifacts"][1]["sha256"] = std::string(64, 'F'); }},
      {"unknown keys", [](auto& m) { m["notes"] = {{"x", 1}}; }},
      {"a release id without v", [](auto& m) { m["release_id"] = "1.4.2"; }},
  };
  for (const auto& c : cases) {
    ordered_json metadata = metadata_object();
    c.change(metadata);
    auto result = verify_signed(metadata.dump());
    // The streamed text is evaluated only when the check fails, so `error()` is not called on an
    // accepted result.
    EXPECT_TRUE(result) << c.name << ": " << result.error().message;
  }
}

// Platform, architecture and format still match here, so the artifact is found and the refusal is
// about the local name alone, not "matching update artifact not found".
TEST_F(UpdateMetadataTest, TheLocalPackageMustHaveTheSignedName) {
  UpdateExpectation renamed = kExpected;
  renamed.file_name = "Vantor-linux (1).tar.zst";
  EXPECT_EQ(failure_of(verify_signed(metadata_object().dump(), renamed)),
            "local update file name does not match signed metadata");
}

// Calls the rule directly, without a signature or artifacts. Both values of the pair must equal
// the metadata's text exactly: release id "1.4.2" does not stand for "v1.4.2", although both name
// the same version.
TEST(UpdateMetadataRules, VersionAndReleaseIdAreCheckedAgainstTheHeader) {
  UpdateMetadata metadata;
  metadata.schema_version = 1;
  metadata.app = "vantor";
  metadata.package_id = "p";
  metadata.version = "1.4.2";
  metadata.release_id = "v1.4.2";
  metadata.signature_key_id = "k";
  EXPECT_TRUE(check_update_metadata(metadata, "k", {"1.4.2", "v1.4.2"}, "p"));
  EXPECT_EQ(check_update_metadata(metadata, "k", {"1.4.3", "v1.4.2"}, "p").error().message,
            "update metadata version mismatch");
  EXPECT_EQ(check_update_metadata(metadata, "k", {"1.4.2", "1.4.2"}, "p").error().message,
            "update metadata release id mismatch");
}

TEST(UpdateMetadataRules, ArtifactFileNames) {
  // "..." is an ordinary name; of the names made of dots, the bad list below holds just "." and
  // "..", which mean folders.
  for (const char* good : {"Vantor-linux.tar.zst", "a", "A_b-1.2", "..."}) EXPECT_TRUE(is_valid_artifact_file_name(good)) << good;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a b", "na\xc3\xafve", "x?"})
    EXPECT_FALSE(is_valid_artifact_file_name(bad)) << bad;
}

}  // namespace
}  // namespace vantor::update_hash
