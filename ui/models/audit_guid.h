// The id of this connection's audit record, asked of the account server's audit service when
// the peer information arrives, so that the note written at the end of the connection can be
// attached to it. Debug lines only; nothing is shown. GUI thread.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

#include "ui/consts/type_names.h"

namespace vantor::ui {

class FFI;
class WindowContext;

// The audit service's code of a connection type: remote desktop 0, file transfer 1, port forward
// and RDP 2, camera view 3, terminal 4.
int auditConnTypeCode(ConnType type);

// Up to six attempts, 1, 1, 2, 2 and 3 s apart on the window's clock; an HTTP status other than
// 200 ends it, as does a reconnect (the connection's session id changed) or the session going.
// The query's values are percent-encoded. Started, not awaited, by the peer-info handling.
QCoro::Task<> queryAuditGuid(WindowContext& window, std::weak_ptr<FFI> session, QUuid sessionId, QString peerId);

}  // namespace vantor::ui
