// Shared pieces of the file model's tests: a session object on the stand-in core whose file
// window has scripted question dialogs, listing texts as the core writes them, and event maps.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"

namespace vantor::ui {

// Answers the questions from `answers` in order (none left: Cancel) and records what was asked.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  struct State {
    std::deque<FileQuestionAnswer> answers;
    std::deque<QString> renames;  // texts typed into the rename dialog, one per OK
    QStringList asked;            // titles of the questions, in order
    QStringList contents;
    QStringList renameErrors;
    QStringList errors;
    int dismissed = 0;
    int loading = 0;
  };
  explicit ScriptedFileDialogs(std::shared_ptr<State> state) : state_(std::move(state)) {}

  QCoro::Task<FileQuestionAnswer> confirmOverwrite(QString title, QString path, bool, bool) override {
    co_return next(title, path);
  }
  QCoro::Task<FileQuestionAnswer> confirmRemove(QString title, QString content, bool, bool) override {
    co_return next(title, content);
  }
  QCoro::Task<> rename(QString, QString label, RenameAction action) override {
    state_->asked.push_back(label);
    while (!state_->renames.empty()) {
      const QString typed = state_->renames.front();
      state_->renames.pop_front();
      std::optional<QString> error = co_await action(typed);
      if (!error) co_return;
      state_->renameErrors.push_back(*error);
    }
  }
  void showLoading(QString) override { ++state_->loading; }
  void dismissAll() override { ++state_->dismissed; }
  void errorBox(QString, QString text) override { state_->errors.push_back(text); }

 private:
  FileQuestionAnswer next(const QString& title, const QString& content) {
    state_->asked.push_back(title);
    state_->contents.push_back(content);
    if (state_->answers.empty()) return {false, false};
    FileQuestionAnswer answer = state_->answers.front();
    state_->answers.pop_front();
    return answer;
  }
  std::shared_ptr<State> state_;
};

inline QString listingText(const QString& path, const std::vector<std::pair<QString, int>>& entries = {},
                           int64_t id = 0) {
  QJsonArray list;
  for (const auto& [name, type] : entries) {
    list.push_back(QJsonObject{{"entry_type", type}, {"modified_time", 0}, {"name", name}, {"size", 10}});
  }
  return QString::fromUtf8(
      QJsonDocument(QJsonObject{{"id", static_cast<qint64>(id)}, {"path", path}, {"entries", list}})
          .toJson(QJsonDocument::Compact));
}

inline QVariantMap fileDirEvent(const QString& value, const QString& isLocal = "false") {
  return {{"name", "file_dir"}, {"value", value}, {"is_local", isLocal}};
}

class FileSessionTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    FileWindowHooks::of(context).dialogs = [state = dialogs] { return std::make_unique<ScriptedFileDialogs>(state); };
    remote = FFI::create(ffi, session);
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  FileModel& model() { return remote->fileModel(); }
  FileFetcher& fetcher() { return model().fileFetcher(); }
  size_t requests(const char* exportName) { return testing::fake_core::callsOf(exportName).size(); }
  StandInLog& log() { return StandInLog::of(context); }

  std::shared_ptr<ScriptedFileDialogs::State> dialogs = std::make_shared<ScriptedFileDialogs::State>();
  std::shared_ptr<FFI> remote;
};

// The result of a task that must have completed already.
template <class T>
T doneNow(QCoro::Task<T>& task) {
  EXPECT_TRUE(task.isReady());
  return testing::fake_core::waitFor(std::move(task));
}

}  // namespace vantor::ui
