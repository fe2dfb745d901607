#include "ui/models/terminal_clipboard.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

namespace vantor::ui {

TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAskForConsent,
                                                                  bool peerGrantsClipboard) {
  if (!peerGrantsClipboard) return TerminalClipboardWritePermission::denied;
  if (option == "Y") return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty() && canAskForConsent) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

bool canHandleTerminalClipboardWriteRequest(bool canConfigurePermission, const QString& option) {
  return canConfigurePermission || option == "Y";
}

QCoro::Task<bool> writeTerminalClipboardPlatform(QString text) {
  QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                                       : nullptr;
  if (!clipboard) {
    qDebug().noquote() << "[Terminal] Failed to write clipboard: no clipboard in this process";
    co_return false;
  }
  clipboard->setText(text, QClipboard::Clipboard);
  co_return true;
}

QCoro::Task<bool> writeTerminalClipboard(QString text) { co_return co_await writeTerminalClipboardPlatform(std::move(text)); }

QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<>()> afterWrite) {
  if (!canWrite || !canWrite()) co_return false;
  if (!co_await writeTerminalClipboard(std::move(text))) co_return false;
  if (afterWrite) co_await afterWrite();
  co_return true;
}

}  // namespace vantor::ui
