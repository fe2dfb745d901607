// The text fields that the window's dialogs are made of: a labelled one-line field with its error
// line (`DialogTextField`), a password field with a show/hide toggle (`PasswordView`), the code
// fields (`DialogVerificationCodeField` and its users `Dialog2FaField`, six digits, and
// `DialogEmailCodeField`, six characters), and the settings' `CoolDownTestButton`. A dialog
// places a field in its content and reads the text from the field's `lineEdit()` (the field's
// editable text). The code fields check what is typed at once, show a translated error as soon as
// the input cannot be right, and call their ready action the moment the code is complete, so a
// dialog can submit without OK. Labels, hints and errors are shown as given unless noted as
// translated. Focus delays and the cool-down run on the window's clock. GUI thread.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "ui/models/native_model/ui_clock.h"

class QLabel;
class QLineEdit;
class QAction;

namespace vantor::ui {

class WindowContext;

// Takes a text as typed or pasted and answers the part of it the field accepts.
using InputFilter = std::function<QString(const QString&)>;
// Keeps only the characters that match `character` (a pattern for one character, e.g. "[0-9]").
InputFilter allowCharacters(const QString& character);

class DialogTextField : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString title{};  // the label above the field
    QString hintText{};
    QString helpText{};  // under the field, wrapping up to 8 lines
    bool obscureText = false;
    std::optional<QString> errorText{};
    QString prefixIcon{};  // icon resources; none when empty
    QString suffixIcon{};
    Qt::InputMethodHints keyboardType = Qt::ImhNone;
    std::vector<InputFilter> inputFormatters{};
    std::optional<int> maxLength{};
    // Takes the focus when first shown unless something in its window has it already.
    bool autoFocus = true;
  };
  DialogTextField(WindowContext& window, Options options, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return edit_; }
  QString text() const;
  void setText(const QString& text);
  // None hides the error line, which then takes no space.
  void setErrorText(const std::optional<QString>& error);
  std::optional<QString> errorText() const { return options_.errorText; }
  // The label of the error line (hidden without an error).
  QLabel* errorLabel() const { return error_; }
  // A trailing icon button of the field (the password toggle); its text is its accessible name.
  QAction* addTrailingAction(const QString& icon, const QString& name);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Options options_;
  QLineEdit* edit_;
  QLabel* error_;
  bool focusedOnce_ = false;
};

// A field of a one-time code: the dialog asks it whether the code is complete.
class ValidationField : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual bool isReady() const = 0;
  virtual QString text() const = 0;
  virtual QLineEdit* lineEdit() const = 0;
};

// A code field that holds its own error line. Its change handler runs once for each change of the
// trimmed text (a change of the selection, or a trailing space, calls nothing) and may set or clear
// the error it is handed; the field shows the result at once. An error text given from outside wins
// over the held one. It takes the focus 50 ms after it is made.
class DialogVerificationCodeField : public QWidget {
  Q_OBJECT
 public:
  using ChangeHandler = std::function<void(const QString& trimmed, std::optional<QString>& error)>;
  struct Options {
    QString label{};
    QString helpText{};
    std::optional<QString> errorText{};
    ChangeHandler onChange{};
    Qt::InputMethodHints keyboardType = Qt::ImhNone;
    std::vector<InputFilter> inputFormatters{};
  };
  DialogVerificationCodeField(WindowContext& window, Options options, QWidget* parent = nullptr);

  DialogTextField* field() const { return field_; }
  QLineEdit* lineEdit() const;
  std::optional<QString> heldError() const { return held_; }
  void setErrorText(const std::optional<QString>& error);

 private:
  void onTextChanged(const QString& text);
  void refresh();

  Options options_;
  DialogTextField* field_;
  std::optional<QString> held_;
  QString lastSeen_;
  UiTimer focusTimer_;
};

// A code typed into one `DialogVerificationCodeField`, with the message that tells it is wrong.
class DialogCodeField : public ValidationField {
 public:
  QString text() const override;
  QLineEdit* lineEdit() const override { return code_->lineEdit(); }
  DialogVerificationCodeField* codeField() const { return code_; }
  // The translated message for a wrong code.
  QString errorMessage() const { return message_; }

 protected:
  DialogCodeField(QString message, QWidget* parent);
  // Builds the code field, alone in this one's column.
  void addCodeField(WindowContext& window, DialogVerificationCodeField::Options options);

  QString message_;

 private:
  DialogVerificationCodeField* code_ = nullptr;
};

// The two-factor code: digits only (typed or pasted letters are dropped), ready at exactly six.
// Its message: "2FA code must be 6 digits.".
class Dialog2FaField : public DialogCodeField {
  Q_OBJECT
 public:
  struct Options {
    std::function<void()> onChanged{};
    std::optional<QString> title{};  // "2FA code", translated, when none
    std::optional<QString> errorText{};
    std::function<void()> readyCallback{};
  };
  Dialog2FaField(WindowContext& window, Options options, QWidget* parent = nullptr);

  static bool isAllDigits(const QString& text);
  // Exactly six characters, all digits.
  static bool isReady(const QString& text);
  bool isReady() const override { return isReady(text()); }

 private:
  Options options_;
};

// The e-mail code: six characters of any kind, ready at exactly six. Its message: "Email
// verification code must be 6 characters.".
class DialogEmailCodeField : public DialogCodeField {
  Q_OBJECT
 public:
  struct Options {
    std::optional<QString> errorText{};
    std::function<void()> onChanged{};
    std::function<void()> readyCallback{};
  };
  DialogEmailCodeField(WindowContext& window, Options options, QWidget* parent = nullptr);

  bool isReady() const override { return text().size() == 6; }

 private:
  Options options_;
};

// A password field with a lock icon and a show/hide button ("Show password" / "Hide password").
class PasswordView : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    bool autoFocus = false;  // focus 50 ms after it is made
    // Translated; "Enter your password" when none; an empty hint shows no hint.
    std::optional<QString> hintText{};
    std::optional<QString> errorText{};
    std::optional<QString> title{};  // translated; "Password" when none
  };
  PasswordView(WindowContext& window, Options options, QWidget* parent = nullptr);

  DialogTextField* field() const { return field_; }
  QLineEdit* lineEdit() const;
  QString text() const;
  bool shown() const { return shown_; }
  QAction* toggle() const { return toggle_; }
  void setErrorText(const std::optional<QString>& error);

 private:
  void setShown(bool shown);

  WindowContext& window_;
  DialogTextField* field_;
  QAction* toggle_ = nullptr;
  bool shown_ = false;
  UiTimer focusTimer_;
};

// A filled button that runs its action, then stays disabled while it counts `seconds` down to 0
// (its label the remaining seconds and " s"), then shows its translated text again.
class CoolDownTestButton : public QPushButton {
  Q_OBJECT
 public:
  CoolDownTestButton(WindowContext& window, const QString& text, std::function<void()> action, int seconds = 5,
                     QWidget* parent = nullptr);

  bool counting() const { return counting_; }
  int remaining() const { return remaining_; }

 private:
  void press();
  void tick();

  WindowContext& window_;
  QString text_;
  std::function<void()> action_;
  int seconds_;
  bool counting_ = false;
  int remaining_ = 0;
  UiTimer timer_;
};

}  // namespace vantor::ui
