// test-label: account
// Installing an update from a local HTTPS update server: the package is downloaded, verified
// against the signed size and digest and handed to the platform installer as that file with
// its digest and size, nothing unpacked; every refusal leaves no partial file and no folder.
#include "src/updater/update_install.h"

#include "src/platform/linux/installation.h"
#include "src/platform/linux/update.h"
#include "src/updater/update_test_support.h"
#include "src/version.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>

namespace vantor::updater {
namespace {

namespace fs = std::filesystem;

// Records what it is handed, reading the file while it still exists.
class RecordingInstaller : public PackageInstaller {
 public:
  // Counts, copies and lists before it looks at refuse, so a refused hand-over is recorded as
  // fully as an accepted one.
  Result<void> install(const UpdatePackage& package) override {
    calls++;
    got = package;
    contents = read_all(package.file);
    // Names are appended and never cleared here, so a test that compares the list over several
    // installs empties it between them.
    for (const auto& entry : fs::directory_iterator(package.file.parent_path()))
      folder_entries.push_back(entry.path().filename().string());
    if (refuse) return zqh_common::Error::other("installer refused");
    return {};
  }
  int calls = 0;
  bool refuse = false;
  UpdatePackage got;
  std::string contents;
  std::vector<std::string> folder_entries;
};

// Adds to the server fixture the three things an install touches: a temporary folder of its own,
// an installer that records, and a counter for quit requests.
class InstallTest : public UpdateServerTest {
 protected:
  // The temporary folder is a subfolder because dir_ itself also holds the certificates and the
  // files written while signing; only a separate folder can be expected to be empty after an
  // install.
  void SetUp() override {
    UpdateServerTest::SetUp();
    fs::create_directory(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    set_package_installer(installer_);
    // The callback captures the fixture, so TearDown has to take it out before this object is
    // destroyed.
    set_quit_request([this] { quits_++; });
  }
  // Undoes SetUp in reverse. The installer, the quit request and TMPDIR belong to the process, not
  // to the fixture, and would otherwise reach the next test.
  void TearDown() override {
    set_package_installer(nullptr);
    set_quit_request(nullptr);
    ::unsetenv("TMPDIR");
    UpdateServerTest::TearDown();
  }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  bool tmp_empty() const { return fs::is_empty(tmp()); }

  // Takes the manifest by value and signs it as it stands, so edits made before the call are
  // covered by the signature and a refusal comes from the check under test, not from a stale
  // signature.
  void publish(Manifest m) {
    m.signature = sign(m);
    serve_manifest(200, manifest_json(m));
  }

  std::shared_ptr<RecordingInstaller> installer_ = std::make_shared<RecordingInstaller>();
  int quits_ = 0;
};

// Runs the same install twice, with the digest signed in lower and then in upper case.
TEST_F(InstallTest, HandsOverTheVerifiedPackageFileAsIs) {
  for (bool upper_case : {false, true}) {
    SCOPED_TRACE(upper_case ? "upper-case digest" : "lower-case digest");
    Manifest m = base_manifest("9999.1");
    if (upper_case) m.sha256 = upper(m.sha256);
    publish(m);
    installer_->folder_entries.clear();
    EXPECT_EQ(install_update(channel()), "");
    EXPECT_EQ(last_target(), "/downloads/Vantor-linux.tar.zst");
    EXPECT_EQ(last_header("X-Vantor-Platform"), "linux");
    // sha256_hex writes lower case, so in the second round this also shows that the installer gets
    // the digest in lower case although the manifest had it in upper case.
    EXPECT_EQ(installer_->got.sha256, sha256_hex(package_));
    EXPECT_EQ(installer_->got.size, package_.size());
    EXPECT_EQ(installer_->got.version, "9999.1");
    EXPECT_EQ(installer_->got.file.filename(), "Vantor-linux.tar.zst");
    EXPECT_EQ(installer_->contents, package_);
    EXPECT_EQ(installer_->folder_entries, std::vector<std::string>{"Vantor-linux.tar.zst"});
    EXPECT_TRUE(tmp_empty());  // the folder is gone afterwards
  }
  // One hand-over and one quit request for each of the two rounds.
  EXPECT_EQ(installer_->calls, 2);
  EXPECT_EQ(quits_, 2);
}

// The platform's registration makes a hand-over end the application (its relaunch waits for
// that); a refused installation keeps it running.
TEST_F(InstallTest, ThePlatformQuitsTheApplicationAfterAHandOverOnly) {
  auto& environment = platform::install_environment();
  // The environment outlives this test, and the replacement below refers to a local counter, so
  // the saved function is put back before the test ends.
  const auto saved_quit = environment.quit_application;
  int application_quits = 0;
  environment.quit_application = [&] { application_quits++; };
  platform::register_update_installer();
  // Comes after the registration, so that the recorder receives the package whichever installer
  // the registration put in place.
  set_package_installer(installer_);  // the hand-over itself is the platform test's

  publish(base_manifest("9999.1"));
  installer_->refuse = true;
  EXPECT_EQ(install_update(channel()), "error:installer refused");
  EXPECT_EQ(application_quits, 0);
  installer_->refuse = false;
  EXPECT_EQ(install_update(channel()), "");
  EXPECT_EQ(application_quits, 1);
  environment.quit_application = saved_quit;
}

// Walks the refusals from the manifest's fields through the download to the installer itself,
// checking after the table's cases that neither the installer nor the quit request was reached.
TEST_F(InstallTest, RefusalsLeaveNothingBehind) {
  // The package is 200,000 bytes plus the 14 of "end of package": 200014 is expected, and the body
  // one byte short is reported as 200013.
  const std::string size = std::to_string(package_.size());
  const std::string shorter = std::to_string(package_.size() - 1);
  // The edit is made before signing. An empty served stands for the genuine package, so only the
  // cases about the body need to spell one out.
  struct Case {
    const char* name;
    std::function<void(Manifest&)> edit;
    unsigned package_status;
    std::optional<std::string> served;
    std::string error;
  };
  const Case cases[] = {
      {"same version", [](Manifest& m) { m.version = vantor::version(); }, 200, std::nullopt,
       "Vantor is already up to date."},
      {"two leading slashes", [](Manifest& m) { m.url = "//host/pkg"; }, 200, std::nullopt,
       "invalid update download path"},
      {"no leading slash", [](Manifest& m) { m.url = "pkg"; }, 200, std::nullopt, "invalid update download path"},
      {"space", [](Manifest& m) { m.url = "/a b"; }, 200, std::nullopt, "invalid update download path"},
      {"backslash", [](Manifest& m) { m.url = "/a\\b"; }, 200, std::nullopt, "invalid update download path"},
      {"no-break space", [](Manifest& m) { m.url = "/a\xC2\xA0z"; }, 200, std::nullopt,
       "invalid update download path"},
      {"404", [](Manifest&) {}, 404, std::nullopt, "update download failed: HTTP 404"},
      {"one byte longer", [](Manifest&) {}, 200, std::string(200'000, 'p') + "end of package!",
       "update package is larger than announced"},
      {"one byte shorter", [](Manifest&) {}, 200, std::string(200'000, 'p') + "end of packag",
       "update package size mismatch: expected " + size + ", got " + shorter},
      {"other bytes", [](Manifest&) {}, 200, std::string(200'000, 'q') + "end of package",
       "update package hash mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = base_manifest("9999.1");
    c.edit(m);
    publish(m);
    // Set again for each case, so the 404 or the altered body of one case does not carry over into
    // the next.
    serve_package(c.package_status, c.served.value_or(package_));
    EXPECT_EQ(install_update(channel()), "error:" + c.error);
    EXPECT_TRUE(tmp_empty());
  }
  EXPECT_EQ(installer_->calls, 0);
  EXPECT_EQ(quits_, 0);

  serve_manifest(404, "");
  EXPECT_EQ(install_update(channel()), "error:No update is published.");
  // The last case of the table left other bytes on the server; the genuine package has to be back
  // before an install can succeed.
  serve_package(200, package_);
  Manifest root_path = base_manifest("9999.1");
  root_path.url = "/";  // accepted as a path
  publish(root_path);
  EXPECT_EQ(install_update(channel()), "");

  // Here the package passes its checks and is handed over, so the empty folder shows that the
  // clean-up also follows a refusal by the installer.
  installer_->refuse = true;
  publish(base_manifest("9999.1"));
  EXPECT_EQ(install_update(channel()), "error:installer refused");
  EXPECT_TRUE(tmp_empty());
  // The manifest published just above is still served; only the installer is gone.
  set_package_installer(nullptr);
  EXPECT_EQ(install_update(channel()), "error:no platform installer is available");
}

// The package is written on a thread of its own: a write failing there fails the install with
// its error and leaves nothing behind.
TEST_F(InstallTest, AFailedWriteFailsTheInstall) {
  publish(base_manifest("9999.1"));
  serve_package(200, package_);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // 65,536 bytes is less than the 200,014 of the package, so writing must fail part of the way.
  // Only the soft limit is lowered, which lets the process raise it again afterwards.
  small.rlim_cur = 64 * 1024;
  // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write fails with EFBIG instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The answer is only stored here and checked once the limit and the signal handler are back, as
  // both apply to the whole process.
  const std::string answer = install_update(channel());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(answer.starts_with("error:cannot write ")) << answer;
  // The system's own text for EFBIG ties the failure to the size limit and not to some other write
  // error.
  EXPECT_NE(answer.find(std::strerror(EFBIG)), std::string::npos) << answer;
  EXPECT_TRUE(tmp_empty());
  EXPECT_EQ(installer_->calls, 0);
}

// The link is cleared first, while its target still exists, so that following the link by mistake
// would show up as a missing file.
TEST(ClearDownloadTarget, FilesLinksAndFolders) {
  testkit::TempDir dir;
  auto file = dir.path() / "file";
  std::ofstream(file) << "x";
  auto link = dir.path() / "link";
  fs::create_symlink(file, link);
  EXPECT_TRUE(clear_download_target(link));
  EXPECT_TRUE(fs::exists(file));  // the link goes, not what it names
  EXPECT_TRUE(clear_download_target(file));
  EXPECT_FALSE(fs::exists(file));
  // A target that does not exist counts as cleared.
  EXPECT_TRUE(clear_download_target(dir.path() / "absent"));
  auto folder = clear_download_target(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, dir.path().string() + " is a folder");
}

}  // namespace
}  // namespace vantor::updater
