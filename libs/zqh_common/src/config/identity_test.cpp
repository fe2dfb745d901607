// test-label: config
// The identity record: ID repair at first use, MAC-derived IDs, the key pair, key
// confirmations, stored secrets and the permanent password.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "tests/fixtures/config_home.h"

namespace zqh_common::config {
namespace {

namespace ps = password_security;
using vantor::testkit::LogCapture;
using vantor::testkit::read_file;
using vantor::testkit::TempConfigHome;
using vantor::testkit::write_file;

Config file_record() {
  Config c;
  EXPECT_FALSE(read_record_file(Config::file(), c));
  return c;
}

TEST(Identity, IdFromMac) {
  struct Case {
    std::array<uint8_t, 6> mac;
    const char* id;
  } cases[] = {{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "36914261"},
               {{0xA8, 0x20, 0x66, 0xFF, 0x00, 0x01}, "117374977"},
               {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "536870911"}};
  for (const auto& c : cases) EXPECT_EQ(id_from_mac(c.mac), c.id);
}

TEST(Identity, HostNameIdReplacesSpaces) {
  TempConfigHome home;
  BUILTIN_SETTINGS.set("allow-hostname-as-id", "Y");
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  std::string expected = name;
  std::replace(expected.begin(), expected.end(), ' ', '-');
  EXPECT_EQ(Config::get_auto_id(), expected);
}

TEST(Identity, PlainIdIsStoredOnceInEncryptedFormOnly) {
  TempConfigHome home;
  write_file(Config::file(), "id = '123456789'\n");
  home.reload();
  EXPECT_EQ(Config::get_id(), "123456789");
  std::string text = read_file(Config::file());
  EXPECT_EQ(text.find("\nid ="), std::string::npos);
  EXPECT_FALSE(text.starts_with("id ="));
  Config on_disk = file_record();
  EXPECT_EQ(ps::decrypt_stored_str(on_disk.enc_id, "00").value, "123456789");
}

TEST(Identity, UndecodableEncIdGivesANewId) {
  TempConfigHome home;
  LogCapture log;
  write_file(Config::file(), "enc_id = '00" + ps::base64_encode(Bytes(40, 1)) + "'\n");
  home.reload();
  EXPECT_EQ(log.count("ID is invalid, generating new one"), 1u);
  auto auto_id = Config::mac_based_id();
  if (auto_id) {
    EXPECT_EQ(Config::get().id, *auto_id);
    EXPECT_EQ(ps::decrypt_stored_str(file_record().enc_id, "00").value, *auto_id);
  }
}

TEST(Identity, NoSourceForANewIdKeepsTheRecordUnstored) {
  // In a network namespace of its own this thread sees only the loopback interface; the
  // later tests of this process get the machine's interfaces back.
  int own_net = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (own_net < 0 || ::unshare(CLONE_NEWNET) != 0) {
    if (own_net >= 0) ::close(own_net);
    GTEST_SKIP() << "needs CAP_SYS_ADMIN for a network namespace";
  }
  struct BackToOwnNet {
    int fd;
    ~BackToOwnNet() {
      EXPECT_EQ(::setns(fd, CLONE_NEWNET), 0);
      ::close(fd);
    }
  } back{own_net};
  TempConfigHome home;
  ASSERT_EQ(Config::mac_based_id(), std::nullopt);
  std::string bad = "enc_id = '00" + ps::base64_encode(Bytes(40, 1)) + "'\n";
  write_file(Config::file(), bad);
  LogCapture log;
  home.reload();
  EXPECT_EQ(log.count("ID is invalid, generating new one"), 1u);
  EXPECT_EQ(log.count("Failed to generate new id"), 3u);
  EXPECT_EQ(read_file(Config::file()), bad);
  EXPECT_EQ(Config::get_id(), "");
}

TEST(Identity, UpdateIdGivesTenDigitsStartingWithOne) {
  TempConfigHome home;
  for (int i = 0; i < 20; ++i) {
    Config::update_id();
    std::string id = Config::get_id();
    ASSERT_EQ(id.size(), 10u);
    EXPECT_EQ(id[0], '1');
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), ::isdigit));
  }
}

TEST(Identity, OverlongIdIsWrittenWithEmptyEncId) {
  TempConfigHome home;
  Config::set_id(std::string(129, 'a'));
  EXPECT_EQ(file_record().enc_id, "");
  Config::set_id(std::string(128, 'a'));
  EXPECT_FALSE(file_record().enc_id.empty());
}

TEST(Identity, UnchangedStoreLeavesTheFileByteIdentical) {
  TempConfigHome home;
  Config::set_id("987654321");
  Config::set_permanent_password("secret");
  Config::get_key_pair();
  Config::set_host_key_confirmed("h", true);
  std::string before = read_file(Config::file());
  Config::store(Config::get());
  Config::store(Config::get());
  EXPECT_EQ(read_file(Config::file()), before);
  // A legacy plain password is written in its encrypted form, and stays the same on rewrite.
  Config c = Config::get();
  c.password = "legacy";
  c.salt = "";
  Config::set(c);
  std::string legacy = read_file(Config::file());
  EXPECT_EQ(legacy.find("legacy"), std::string::npos);
  Config::store(Config::get());
  EXPECT_EQ(read_file(Config::file()), legacy);
}

// The UI, the server process and the connection manager each keep a copy of the identity record
// and each stores it: a store writes this process's own changes over what another process wrote
// since, not its whole old copy.
TEST(Identity, StoreKeepsWhatAnotherProcessWrote) {
  TempConfigHome home;
  auto id_on_disk = [] { return ps::decrypt_stored_str(file_record().enc_id, ps::kVersion).value; };
  Config::set_id("111111111");
  // The server process, which read the same file, takes a permanent password (with the salt it
  // makes for it) and the rendezvous server's key confirmation.
  Config theirs = file_record();
  theirs.salt = "server-salt";
  theirs.password = *make_permanent_password_storage("pw", theirs.salt);
  theirs.key_confirmed = true;
  theirs.keys_confirmed["rs.example"] = true;
  ASSERT_FALSE(write_record_file(Config::file(), theirs));

  // This process learns the salt (as the UI does when it asks the server for its ID).
  Config::set_salt("server-salt");
  Config file = file_record();
  EXPECT_EQ(file.password, theirs.password);
  EXPECT_EQ(file.salt, "server-salt");
  EXPECT_TRUE(file.key_confirmed);
  EXPECT_EQ(file.keys_confirmed, theirs.keys_confirmed);
  EXPECT_EQ(id_on_disk(), "111111111");

  // The server process changes the ID; a later change here keeps it, and lands itself.
  theirs = file;
  theirs.enc_id = ps::encrypt_stored_str("222222222", ps::kVersion, ps::kRecordFieldLimit);
  ASSERT_FALSE(write_record_file(Config::file(), theirs));
  Config::set_host_key_confirmed("mine.example", true);
  file = file_record();
  EXPECT_EQ(id_on_disk(), "222222222");
  EXPECT_TRUE(file.keys_confirmed["rs.example"]);
  EXPECT_TRUE(file.keys_confirmed["mine.example"]);
  EXPECT_EQ(file.password, theirs.password);

  // What this process changes itself lands, a cleared password included.
  Config::set_id("333333333");
  EXPECT_EQ(id_on_disk(), "333333333");
  home.reload();
  EXPECT_TRUE(Config::has_permanent_password());
  EXPECT_TRUE(Config::get_key_confirmed());
  Config::set_permanent_password("");
  EXPECT_EQ(file_record().password, "");
  EXPECT_EQ(id_on_disk(), "333333333");
}

TEST(KeyPair, MadeOnceAndOnDiskBeforeUse) {
  TempConfigHome home;
  EXPECT_FALSE(Config::get_cached_pk());
  std::vector<KeyPair> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = Config::get_key_pair(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0].secret_key.size(), 64u);
  EXPECT_EQ(seen[0].public_key.size(), 32u);
  EXPECT_EQ(file_record().key_pair, seen[0]);
  EXPECT_EQ(Config::get_cached_pk(), seen[0].public_key);
}

TEST(KeyPair, CachedPkNeedsARead) {
  TempConfigHome home;
  KeyPair kp = Config::get_key_pair();
  home.reload();
  EXPECT_FALSE(Config::get_cached_pk());
  EXPECT_EQ(Config::get_existing_key_pair(), kp);
  EXPECT_EQ(Config::get_cached_pk(), kp.public_key);
}

TEST(KeyPair, SetWithOtherPairInvalidatesTheCache) {
  TempConfigHome home;
  LogCapture log;
  KeyPair first = Config::get_key_pair();
  Config c = Config::get();
  c.key_pair = {Bytes(64, 1), Bytes(32, 2)};
  EXPECT_TRUE(Config::set(c));
  EXPECT_EQ(log.count("key pair cache invalidated"), 1u);
  EXPECT_EQ(Config::get_key_pair(), c.key_pair);
  EXPECT_NE(Config::get_key_pair(), first);
  // A record without a pair never erases the stored one.
  c.key_pair = {};
  Config::set(c);
  EXPECT_EQ(Config::get_key_pair().public_key, Bytes(32, 2));
}

TEST(KeyConfirmations, Rules) {
  TempConfigHome home;
  Config::set_host_key_confirmed("a", true);
  Config::set_key_confirmed(true);
  EXPECT_EQ(Config::get().keys_confirmed.size(), 1u);
  Config::set_key_confirmed(false);
  EXPECT_TRUE(Config::get().keys_confirmed.empty());
  std::filesystem::remove(Config::file());
  Config::set_host_key_confirmed("absent", false);
  EXPECT_FALSE(std::filesystem::exists(Config::file()));
  EXPECT_FALSE(Config::get_host_key_confirmed("absent"));
}

TEST(StoredSecrets, EncryptionLimitsAndForms) {
  TempConfigHome home;
  LogCapture log;
  EXPECT_EQ(ps::encrypt_stored_str("", "00", 128), "");
  EXPECT_EQ(ps::encrypt_stored_str(std::string(129, 'x'), "00", 128), "");
  std::string sealed = ps::encrypt_stored_str(std::string(128, 'x'), "00", 128);
  ASSERT_TRUE(sealed.starts_with("00"));
  EXPECT_EQ(ps::base64_decode(sealed.substr(2))->size(), 128u + 41u);
  // Characters, not bytes, count for texts.
  EXPECT_FALSE(ps::encrypt_stored_str(std::string(60, 'x') + "éééé", "00", 64).empty());
  EXPECT_EQ(ps::encrypt_stored_str(sealed, "00", 128), sealed);
  EXPECT_EQ(log.count("Duplicate encryption!"), 1u);

  struct Case {
    std::string text;
    std::string value;
    bool decrypted, store;
  } cases[] = {
      {"", "", false, false},
      {"plain", "plain", false, true},
      {sealed, std::string(128, 'x'), true, false},
      {"00" + ps::base64_encode(Bytes(41, 9)), "00" + ps::base64_encode(Bytes(41, 9)), false,
       false},
      {"00", "00", false, true},
  };
  for (const auto& c : cases) {
    auto d = ps::decrypt_stored_str(c.text, "00");
    EXPECT_EQ(d.value, c.value) << c.text;
    EXPECT_EQ(d.decrypted, c.decrypted) << c.text;
    EXPECT_EQ(d.store, c.store) << c.text;
  }
  struct Case01 {
    std::string text;
    bool decrypted, store;
  } cases01[] = {{"01", false, true}, {"", false, false}, {"01!!notbase64", false, true}};
  for (const auto& c : cases01) {
    auto d = ps::decrypt_permanent_password_storage(c.text);
    EXPECT_EQ(d.value, c.text);
    EXPECT_EQ(d.decrypted, c.decrypted) << c.text;
    EXPECT_EQ(d.store, c.store) << c.text;
  }
}

TEST(StoredSecrets, ForeignSecretIsKeptUnchanged) {
  TempConfigHome home;
  std::string foreign = "00" + ps::base64_encode(Bytes(60, 3));
  EXPECT_EQ(ps::reuse_or_encrypt_stored_str(foreign, foreign), foreign);
}

TEST(MachineUid, FailuresAreLoggedThirtyTimesAndFallBackToThePublicKey) {
  TempConfigHome home;
  LogCapture log;
  set_machine_uid_reader_for_tests([](std::string& e) -> std::optional<std::string> {
    e = "no id";
    return std::nullopt;
  });
  Bytes uid;
  for (int i = 0; i < 31; ++i) uid = get_machine_uid();
  EXPECT_EQ(log.count("Failed to get machine uid: no id"), 30u);
  EXPECT_GE(log.count("Failed to get machine uid in retry #"), 8u);
  EXPECT_EQ(uid, Config::get_key_pair().public_key);

  // Sealed under the fallback key, still readable once the identifier is back.
  std::string sealed = ps::encrypt_stored_str("fallback secret", "00", 128);
  set_machine_uid_reader_for_tests(
      [](std::string&) -> std::optional<std::string> { return "another-machine-id"; });
  auto d = ps::decrypt_stored_str(sealed, "00");
  EXPECT_TRUE(d.decrypted);
  EXPECT_EQ(d.value, "fallback secret");
}

// Without a readable machine identifier the secrets of a store are sealed under a key pair that
// the store itself may have to make first, and making it takes the record's file lock.
TEST(MachineUid, StoreWithoutIdentifierOrKeyPairFinishes) {
  TempConfigHome home;
  set_machine_uid_reader_for_tests([](std::string& e) -> std::optional<std::string> {
    e = "no id";
    return std::nullopt;
  });
  // In a child, so that a store that never ends cannot hold this process's record lock.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Config::set_id("444444444");
    ::_exit(ps::decrypt_stored_str(file_record().enc_id, ps::kVersion).value == "444444444" ? 0 : 2);
  }
  int status = -1;
  for (int i = 0; i < 200 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(50'000);
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the store did not finish";
  }
  set_machine_uid_reader_for_tests(nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PermanentPassword, HashStorageAndSalt) {
  TempConfigHome home;
  ASSERT_TRUE(Config::set_permanent_password("hunter2"));
  auto [storage, salt] = Config::get_permanent_password_storage();
  EXPECT_EQ(storage.size(), 118u);
  EXPECT_TRUE(storage.starts_with("01"));
  EXPECT_EQ(salt.size(), 32u);
  for (char c : salt) EXPECT_NE(kSaltAlphabet.find(c), std::string_view::npos);
  EXPECT_TRUE(Config::has_permanent_password());
  auto digest = decode_permanent_password_hash(storage);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, ps::sha256_concat("hunter2", salt));
  EXPECT_EQ(file_record().password, storage);

  LogCapture log;
  Config::set_salt("othersalt");
  EXPECT_EQ(Config::get_salt(), salt);
  EXPECT_EQ(log.count("Refusing to set salt because permanent password is hashed"), 1u);

  EXPECT_TRUE(Config::set_permanent_password(""));
  EXPECT_FALSE(Config::has_permanent_password());
  BUILTIN_SETTINGS.set("disable-change-permanent-password", "Y");
  EXPECT_FALSE(Config::set_permanent_password("x"));
}

TEST(PermanentPassword, SyncPayloadRules) {
  TempConfigHome home;
  std::string legacy00 = ps::encrypt_stored_str("pw", "00", 128);
  for (const std::string& storage : {legacy00, std::string("plain")}) {
    auto r = Config::set_permanent_password_storage(storage, "salt");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "Invalid permanent password storage sync payload");
  }
  auto hashed = make_permanent_password_storage("pw", "salt");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(Config::set_permanent_password_storage(*hashed, "").error,
            "Refusing to persist permanent password storage without salt");
  EXPECT_EQ(Config::set_permanent_password_storage(*hashed, "salt").value, true);
  EXPECT_EQ(Config::set_permanent_password_storage(*hashed, "salt").value, false);
  EXPECT_EQ(Config::set_permanent_password_storage("", "salt2").value, true);
  EXPECT_EQ(Config::get_permanent_password_storage(),
            std::make_pair(std::string(), std::string("salt2")));
  EXPECT_EQ(Config::set_permanent_password_storage("", "salt2").value, false);
}

TEST(PermanentPassword, StorageThatCannotBeOpenedCountsAsNoPassword) {
  TempConfigHome home;
  struct Case {
    std::string storage;
    std::string salt;
    bool valid;
  } cases[] = {
      {"", "s", false},
      {"legacy plain", "", true},
      {ps::encrypt_stored_str("legacy", "00", 128), "", true},
      {"00" + ps::base64_encode(Bytes(50, 4)), "", false},
      {"01" + ps::base64_encode(Bytes(80, 4)), "s", false},
      {*make_permanent_password_storage("pw", "s"), "s", true},
      {*make_permanent_password_storage("pw", "s"), "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_permanent_password_storage(c.storage, c.salt), c.valid) << c.storage;
}

TEST(PermanentPassword, HashWithoutSaltIsClearedOnStore) {
  TempConfigHome home;
  auto hashed = *make_permanent_password_storage("pw", "s");
  write_file(Config::file(), "password = '" + hashed + "'\nsalt = ''\n");
  LogCapture log;
  home.reload();
  EXPECT_EQ(log.count("Failed to validate or decrypt permanent password storage: Permanent "
                      "password hash storage requires a non-empty salt"),
            1u);
  EXPECT_EQ(file_record().password, "");
}

TEST(PermanentPassword, LegacyPasswordFromAnOlderFileIsNeverWrittenInTheClear) {
  // A password that merely begins like the hash storage is a legacy password all the same.
  for (const std::string& password : {std::string("legacy"), std::string("0123456789"), std::string("01")}) {
    TempConfigHome home;
    write_file(Config::file(), "password = '" + ps::encrypt_stored_str(password, "00", 128) + "'\n");
    home.reload();
    ASSERT_EQ(Config::get_permanent_password_storage().first, password);
    Config::set_key_confirmed(true);
    const std::string stored = file_record().password;
    EXPECT_EQ(read_file(Config::file()).find("'" + password + "'"), std::string::npos) << password;
    EXPECT_EQ(ps::decrypt_stored_str(stored, "00").value, password);
    home.reload();
    EXPECT_EQ(Config::get_permanent_password_storage().first, password);
  }
}

TEST(PermanentPassword, HashSealedUnderAnotherMachineKeySurvivesAStore) {
  // The server and the UI share the record; a process that reads another machine identifier
  // (one read while the identifier was unreadable, say) cannot open the hash, but must not lose it.
  auto machine = [](const char* uid) {
    set_machine_uid_reader_for_tests([uid](std::string&) -> std::optional<std::string> { return uid; });
  };
  TempConfigHome home;
  machine("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  home.reload();
  ASSERT_TRUE(Config::set_permanent_password("hunter2"));
  const auto sealed = Config::get_permanent_password_storage();

  machine("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  home.reload();
  Config::set_key_confirmed(true);
  EXPECT_EQ(file_record().password, sealed.first);
  EXPECT_EQ(file_record().salt, sealed.second);

  machine("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  home.reload();
  EXPECT_EQ(Config::get_permanent_password_storage(), sealed);
  EXPECT_TRUE(Config::has_permanent_password());
  set_machine_uid_reader_for_tests(nullptr);
}

}  // namespace
}  // namespace zqh_common::config
