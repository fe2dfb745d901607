// test-label: ui
// test-resource: desktop_user
// The connection manager window as the controlled side's user sees it: a real `Vantor --server`
// with "approve-mode" "click", run for its desktop user, whose own `Vantor --cm` shows its
// window on the peer's screen; a controlling session on the real core dials it from 127.0.0.1.
// The window is read from the peer's screen and clicked with xdotool: a request's card shows at
// once and Accept lets it in, its frames arrive; the keyboard switched off reaches the
// controlling session as a permission event; a second request is refused with Cancel; chat goes
// both ways; Disconnect ends the session and the disconnected card's Close closes the window.
// With two connections in, a chat line from the one whose tab is behind, while the user is in the
// chat field, puts an unread badge on that tab, and selecting the tab clears it. A file that a
// file-transfer connection sends arrives whole, and the side page's log, read through the
// window's accessible widgets, shows its line "Finished".
// Screenshots of the waiting and the authorised window and of the finished transfer.
#include "ui/common/frame_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <QScreen>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_accessible_tree.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_remote_view.h"
// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/ui_peer.h"

namespace vantor::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "Cm-Real-Secret-6";
constexpr int kWidth = 1024, kHeight = 600;
// The card's colours: Accept and a permission that is on, Disconnect, a permission that is off.
constexpr QRgb kBlue = 0x0071ff, kRed = 0xe53935, kGrey = 0x9e9e9e;
// A tab's unread badge.
constexpr QRgb kBadge = 0xff0000;
// The peer's drawing, left of where the window shows.
constexpr QRgb kBlock = 0xd02020;
const QRect kBlockArea(100, 100, 160, 120);

bool waitUntil(const std::function<bool()>& done, int seconds = 30) { return testkit::runLoopUntil(done, seconds); }

// The lines xdotool prints on the peer's screen; nothing when it fails.
std::optional<std::vector<std::string>> xdotoolOn(const testkit::UiPeer& peer, std::vector<std::string> args) {
  static const std::optional<std::filesystem::path> program = testkit::find_program("xdotool");
  if (!program) return std::nullopt;
  args.insert(args.begin(), program->string());
  testkit::ChildProcess run(args, testkit::ChildProcess::Output::Capture, {{"DISPLAY", peer.screen().name()}});
  std::vector<std::string> lines;
  while (std::optional<std::string> line = run.read_line(10s)) lines.push_back(*line);
  if (run.wait() != 0) return std::nullopt;
  return lines;
}

// The area of the manager's largest shown window on the peer's screen, if it shows one.
std::optional<QRect> managerWindow(const testkit::UiPeer& peer) {
  const auto ids = xdotoolOn(peer, {"search", "--onlyvisible", "--pid", std::to_string(peer.managerPid())});
  if (!ids) return std::nullopt;
  std::optional<QRect> largest;
  for (const std::string& id : *ids) {
    const auto shell = xdotoolOn(peer, {"getwindowgeometry", "--shell", id});
    if (!shell) continue;
    QRect area;
    for (const std::string& line : *shell) {
      const QString text = QString::fromStdString(line);
      const int value = text.section('=', 1).toInt();
      if (text.startsWith("X=")) area.moveLeft(value);
      if (text.startsWith("Y=")) area.moveTop(value);
      if (text.startsWith("WIDTH=")) area.setWidth(value);
      if (text.startsWith("HEIGHT=")) area.setHeight(value);
    }
    if (area.width() > 100 && (!largest || area.width() * area.height() > largest->width() * largest->height()))
      largest = area;
  }
  return largest;
}

QImage grab(testkit::UiPeer& peer, const QRect& area) {
  const std::vector<uint32_t> pixels = peer.painter().area(area.x(), area.y(), area.width(), area.height());
  if (pixels.empty()) return {};
  QImage image(area.size(), QImage::Format_RGB32);
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x) image.setPixel(x, y, pixels[size_t(y) * area.width() + x]);
  return image;
}

// The bounding box of the area of `colour` that holds `seed`.
QRect blobAt(const QImage& image, QPoint seed) {
  const QRgb colour = image.pixel(seed) & 0xffffff;
  std::vector<bool> seen(size_t(image.width()) * image.height());
  std::deque<QPoint> next{seed};
  QRect box(seed, seed);
  while (!next.empty()) {
    const QPoint p = next.front();
    next.pop_front();
    if (!image.rect().contains(p) || seen[size_t(p.y()) * image.width() + p.x()]) continue;
    seen[size_t(p.y()) * image.width() + p.x()] = true;
    if ((image.pixel(p) & 0xffffff) != colour) continue;
    box = box.united(QRect(p, p));
    for (QPoint step : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) next.push_back(p + step);
  }
  return box;
}

// The first area of `colour` met scanning rows from the top (or from the bottom), at least
// `wide` pixels across.
std::optional<QRect> findBlob(const QImage& image, QRgb colour, bool fromBottom, int wide) {
  for (int i = 0; i < image.height(); ++i) {
    const int y = fromBottom ? image.height() - 1 - i : i;
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xffffff) != colour) continue;
      const QRect box = blobAt(image, QPoint(x, y));
      if (box.width() >= wide) return box;
      x = box.right();
    }
  }
  return std::nullopt;
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void saveScreenshot(const QImage& image, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/" +
                         QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "_output";
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + "/" + name + ".png")) << name.toStdString();
}

class CmWindowAgainstRealServer : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    if (!testkit::find_program("xdotool")) GTEST_SKIP() << "needs xdotool";
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    peer.painter().fill(0, 0, kWidth, kHeight, 0x404040);
    peer.painter().fill(kBlockArea.x(), kBlockArea.y(), kBlockArea.width(), kBlockArea.height(), kBlock);
    QCoro::waitFor(ffi.init());
    ASSERT_NE(context.bridge(), nullptr);
  }

  // The window's picture while it shows.
  std::optional<QImage> window() {
    const std::optional<QRect> area = managerWindow(peer);
    if (!area) return std::nullopt;
    shownAt = *area;
    QImage image = grab(peer, *area);
    if (image.isNull()) return std::nullopt;
    return image;
  }
  // The card's button of `colour` (the lowest one), once the window shows it.
  std::optional<QRect> waitForButton(QRgb colour, int seconds = 30) {
    std::optional<QRect> found;
    waitUntil([&] {
      const std::optional<QImage> image = window();
      if (image) found = findBlob(*image, colour, true, 60);
      return found.has_value();
    }, seconds);
    return found;
  }
  bool click(const QRect& inWindow) { return clickOnScreen(shownAt.topLeft() + inWindow.center()); }
  bool clickOnScreen(QPoint at) {
    return xdotoolOn(peer, {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())}) &&
           xdotoolOn(peer, {"click", "1"});
  }
  QString address() const { return QString::fromStdString(peer.address()); }
  // The same service by another of the peer's addresses: a second view of the same address would
  // join the first session.
  QString otherAddress() const { return QString("127.0.0.2:%1").arg(peer.port()); }
  // A request, let in with its card's Accept.
  void accept(testkit::RemoteView& session) {
    ASSERT_TRUE(session.add());
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.sawBox("wait-remote-accept-nook"); }))
        << session.boxTexts.join("; ").toStdString();
    const std::optional<QRect> button = waitForButton(kBlue);
    ASSERT_TRUE(button && button->width() > 60) << "no card for the request";
    ASSERT_TRUE(click(*button));
    ASSERT_TRUE(waitUntil([&] { return session.loggedIn; })) << session.boxTexts.join("; ").toStdString();
  }
  // The unread badge on a tab along the window's top, if one shows.
  std::optional<QRect> badge() {
    const std::optional<QImage> image = window();
    if (!image) return std::nullopt;
    const std::optional<QRect> found = findBlob(image->copy(0, 0, image->width(), 80), kBadge, false, 8);
    if (found && found->width() > 24) return std::nullopt;
    return found;
  }
  // The peer's block shown in the controlling session's view.
  static bool showsBlock(testkit::RemoteView& view) {
    const QImage image = view.view.screen()->grabWindow(view.view.winId()).toImage();
    return image.size() == QSize(kWidth, kHeight) && testkit::nearColour(image.pixel(kBlockArea.center()), kBlock);
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, kWidth, kHeight, false,
                        {{"approve-mode", "click"}}, {}, true}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi ffi{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  QRect shownAt;
};

TEST_F(CmWindowAgainstRealServer, RequestsAreAcceptedRefusedChattedWithAndDisconnected) {
  // A request: its card shows within a second of the server handing it over, Accept lets it in.
  testkit::RemoteView session(ffi, address(), QString(), QSize(kWidth, kHeight));
  ASSERT_TRUE(session.add());
  session.start();
  QElapsedTimer sinceStart;
  sinceStart.start();
  std::optional<qint64> askedAt, shownAt_;
  std::optional<QRect> accept;
  ASSERT_TRUE(waitUntil([&] {
    if (!askedAt && session.sawBox("wait-remote-accept-nook")) askedAt = sinceStart.elapsed();
    if (!shownAt_) {
      const std::optional<QImage> image = window();
      accept = image ? findBlob(*image, kBlue, true, 60) : std::nullopt;
      if (accept) shownAt_ = sinceStart.elapsed();
    }
    return askedAt && shownAt_;
  })) << "no card, or no word to the controlling side: " << session.boxTexts.join("; ").toStdString();
  EXPECT_LE(*shownAt_ - *askedAt, 1000) << "the card showed " << *shownAt_ - *askedAt << " ms after the request";
  saveScreenshot(*window(), "cm_real_waiting");
  ASSERT_TRUE(click(*accept));
  ASSERT_TRUE(waitUntil([&] { return session.loggedIn; })) << session.boxTexts.join("; ").toStdString();
  session.showDisplayZero();
  EXPECT_TRUE(waitUntil([&] { return showsBlock(session); })) << "no frames of the peer's screen";

  // The keyboard switched off: the first permission of the card, blue while on.
  std::optional<QRect> keyboard;
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<QImage> image = window();
    keyboard = image ? findBlob(*image, kBlue, false, 30) : std::nullopt;
    return keyboard && keyboard->width() < 60 && findBlob(*image, kRed, true, 60);
  })) << "no authorised card with its permissions";
  saveScreenshot(*window(), "cm_real_authorised");
  ASSERT_TRUE(click(*keyboard));
  EXPECT_TRUE(waitUntil([&] { return session.heard("permission", QJsonObject{{"keyboard", "false"}}); }))
      << "the controlling session was not told";
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<QImage> image = window();
    return image && (image->pixel(keyboard->left() + 3, keyboard->center().y()) & 0xffffff) == kGrey;
  })) << "the keyboard's switch does not show it off";

  // A second request, refused with Cancel beside Accept on its card; the first stays in.
  testkit::RemoteView refused(ffi, otherAddress(), QString(), QSize(kWidth, kHeight));
  ASSERT_TRUE(refused.add());
  refused.start();
  ASSERT_TRUE(waitUntil([&] { return refused.sawBox("wait-remote-accept-nook"); }))
      << refused.boxTexts.join("; ").toStdString();
  std::optional<QRect> second = waitForButton(kBlue);
  ASSERT_TRUE(second && second->width() > 60) << "no card for the second request";
  ASSERT_TRUE(click(second->translated(shownAt.width() / 2, 0)));
  EXPECT_TRUE(waitUntil([&] { return refused.ended || refused.heardClose || refused.sawBox("error"); }))
      << "the refused session heard nothing: " << refused.boxTexts.join("; ").toStdString();
  EXPECT_FALSE(refused.loggedIn) << "Cancel let the session in";
  (void)testkit::await(refused.close());
  EXPECT_FALSE(session.ended || session.heardClose) << "the first session ended with the refused one";

  // Chat from the controlling side opens the window's side page beside the card.
  ASSERT_TRUE(testkit::await(context.bridge()->sessionSendChat(session.id, "hello manager")).ok());
  EXPECT_TRUE(waitUntil([&] { return managerWindow(peer) && managerWindow(peer)->width() > 600; }))
      << "the chat did not open the side page";
  // The answer typed into the side page's field, below the conversation left of the card.
  const std::optional<QRect> wide = managerWindow(peer);
  ASSERT_TRUE(wide);
  shownAt = *wide;
  ASSERT_TRUE(click(QRect((wide->width() - 300) / 2 - 20, wide->height() - 36, 1, 1)));
  ASSERT_TRUE(xdotoolOn(peer, {"type", "--delay", "20", "hello controller"}));
  ASSERT_TRUE(xdotoolOn(peer, {"key", "Return"}));
  EXPECT_TRUE(waitUntil([&] { return session.heard("chat_client_mode", QJsonObject{{"text", "hello controller"}}); }))
      << "the answer did not reach the controlling side";

  // Disconnect ends the session and leaves its card, whose Close then closes the window.
  const std::optional<QRect> disconnect = waitForButton(kRed);
  ASSERT_TRUE(disconnect);
  ASSERT_TRUE(click(*disconnect));
  EXPECT_TRUE(waitUntil([&] { return session.heardClose || session.ended || session.sawBox("error"); }))
      << "the session did not end: " << session.boxTexts.join("; ").toStdString();
  const std::optional<QRect> close = waitForButton(kBlue);
  ASSERT_TRUE(close) << "no Close on the disconnected card";
  ASSERT_TRUE(click(*close));
  EXPECT_TRUE(waitUntil([&] { return !managerWindow(peer); })) << "the window stays";
}

TEST_F(CmWindowAgainstRealServer, AChatLineBehindTheSelectedTabShowsAnUnreadBadgeUntilItsTabIsSelected) {
  testkit::RemoteView first(ffi, address(), QString(), QSize(kWidth, kHeight));
  accept(first);
  testkit::RemoteView second(ffi, otherAddress(), QString(), QSize(kWidth, kHeight));
  accept(second);

  // The first one's line brings its tab to the front with the side page open.
  ASSERT_TRUE(testkit::await(context.bridge()->sessionSendChat(first.id, "from the first")).ok());
  ASSERT_TRUE(waitUntil([&] { return managerWindow(peer) && managerWindow(peer)->width() > 600; }))
      << "the chat did not open the side page";
  const std::optional<QRect> wide = managerWindow(peer);
  ASSERT_TRUE(wide);
  shownAt = *wide;
  // The user in the chat field, about to answer.
  ASSERT_TRUE(click(QRect((wide->width() - 300) / 2 - 20, wide->height() - 36, 1, 1)));
  ASSERT_FALSE(badge()) << "a badge before any line came in behind";

  ASSERT_TRUE(testkit::await(context.bridge()->sessionSendChat(second.id, "from the second")).ok());
  std::optional<QRect> unread;
  ASSERT_TRUE(waitUntil([&] { return (unread = badge()).has_value(); })) << "no unread badge on the second's tab";
  saveScreenshot(*window(), "cm_real_unread");
  ASSERT_TRUE(click(*unread));
  EXPECT_TRUE(waitUntil([&] { return !badge(); })) << "selecting the tab left its badge";
  (void)testkit::await(second.close());
  (void)testkit::await(first.close());
}

TEST_F(CmWindowAgainstRealServer, AFileSentOverAFileTransferConnectionArrivesWholeAndItsLogLineShowsFinished) {
  ASSERT_FALSE(peer.accessibilityBus().empty()) << "the peer's desktop session has no accessibility bus";
  testkit::AccessibleTree widgets(QString::fromStdString(peer.accessibilityBus()));
  ASSERT_TRUE(widgets.connected());
  testkit::RemoteView files(ffi, address(), QString(), QSize(kWidth, kHeight), true);
  accept(files);

  // The card's "Transfer file" opens the side page on the connection's empty log.
  std::vector<QRect> toggle;
  ASSERT_TRUE(waitUntil([&] { return !(toggle = widgets.find("Transfer file")).empty(); }))
      << "no side page button on the card: " << widgets.names().join("; ").toStdString();
  ASSERT_TRUE(clickOnScreen(toggle.front().center()));
  ASSERT_TRUE(waitUntil([&] { return !widgets.find("No transfers in progress").empty(); }))
      << "the side page shows no log: " << widgets.names().join("; ").toStdString();

  // A file of every byte value, into a folder of the peer's desktop user.
  std::string bytes;
  for (int i = 0; i < 70'000; ++i) bytes.push_back(static_cast<char>(i * 31 + i / 256));
  const std::filesystem::path sent = home.root() / "outbox" / "report.bin";
  std::filesystem::create_directories(sent.parent_path());
  std::ofstream(sent, std::ios::binary) << bytes;
  const std::filesystem::path inbox = peer.home() / "inbox";
  std::filesystem::create_directories(inbox);
  ASSERT_EQ(::chown(inbox.c_str(), testkit::UiPeer::desktopUser(), testkit::UiPeer::desktopUser()), 0);
  const std::filesystem::path arrived = inbox / "report.bin";
  const QString from = QString::fromStdString(sent.string()), to = QString::fromStdString(arrived.string());
  ASSERT_TRUE(testkit::await(context.bridge()->sessionSendFiles(files.id, 1, from, to, 0, false, false, false)).ok());
  ASSERT_TRUE(waitUntil([&] { return files.heard("job_done", QJsonObject{{"id", "1"}}) || files.heard("job_error"); }))
      << "the send never ended";
  EXPECT_FALSE(files.heard("job_error")) << "the send failed";
  const std::string got = readBytes(arrived);
  EXPECT_TRUE(got == bytes) << "the file did not arrive whole: " << got.size() << " of " << bytes.size() << " bytes";

  // The log's line names where it arrived and ends "Finished".
  EXPECT_TRUE(waitUntil([&] { return !widgets.find("Finished").empty() && !widgets.find(to).empty(); }))
      << "no finished line for the file in the log: " << widgets.names().join("; ").toStdString();
  const std::optional<QImage> shown = window();
  ASSERT_TRUE(shown);
  saveScreenshot(*shown, "cm_real_file_finished");
  (void)testkit::await(files.close());
}

}  // namespace
}  // namespace vantor::ui
