// The dialog that gives this machine a new ID: the typed ID is checked live against the ID rules
// (shown as chips), and "OK" hands it to the core, which registers it with the rendezvous server
// in the background while the dialog waits for the outcome (every 100 ms on the window's clock).
// GUI thread.
#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace vantor::ui {

class WindowContext;

// One rule a typed value must satisfy; `name` is what the user sees.
class ValidationRule {
 public:
  virtual ~ValidationRule() = default;
  virtual QString name() const = 0;
  virtual bool validate(const QString& value) const = 0;
};

// Not empty, and the pattern found in the value (its anchors apply).
class RegexValidationRule : public ValidationRule {
 public:
  RegexValidationRule(QString name, QString pattern);
  QString name() const override { return name_; }
  bool validate(const QString& value) const override;

 private:
  QString name_;
  QString pattern_;
};

// A length from `minimum` to `maximum`, both included.
class LengthRangeValidationRule : public ValidationRule {
 public:
  // `name`: the translated "length %min% to %max%" template.
  LengthRangeValidationRule(const QString& name, int minimum, int maximum);
  QString name() const override { return name_; }
  bool validate(const QString& value) const override;

 private:
  QString name_;
  int minimum_;
  int maximum_;
};

// The rules of a new ID, in the order the dialog shows and names them.
std::vector<std::unique_ptr<ValidationRule>> changeIdRules(WindowContext& window);
// "Prompt", ":  " and the names of the rules `id` breaks, or the empty text when it keeps them.
QString changeIdRuleMessage(WindowContext& window, const QString& id);

// Opens the dialog and returns.
void changeIdDialog(WindowContext& window);

}  // namespace vantor::ui
