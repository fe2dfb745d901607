#pragma once

// The connection manager's side of the "_cm" channel: the "--server" process opens one IPC
// connection per incoming connection, logs it in, and then reports what the manager must show;
// the manager answers with the local user's decisions and the file data it reads. One task per
// IPC connection keeps that connection's record in the registry (clients.h), pushes the window's
// events and hands file-system requests to the connection's file jobs (file_jobs.h). Everything
// runs on one runtime thread; other threads reach a task only through its outbound queue.

#include "libs/zqh_common/src/async/runtime.h"
#include "src/ipc/connection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vantor::ui_cm_interface {

// The last click time the server process reported.
int64_t cm_click_time();

// Tests only: runs on the blocking pool before every file request of every connection; what it
// throws fails that request's task, as a failure inside the file work would.
void set_file_task_hook(std::function<void()> hook);
// Tests only: runs on the blocking pool after every read step, before the step's end reaches
// the connection's task (nothing may throw).
void set_read_step_hook(std::function<void()> hook);

// Serves one accepted connection of the server process until it ends.
zqh_common::Task<void> serve_cm_connection(std::shared_ptr<ipc::IpcConnection> conn);
// Binds "_cm" and serves it until the listener ends; a bind failure or the end quits the
// manager (`quit_cm`).
zqh_common::Task<void> start_ipc();
// Waits, at most `limit`, until every connection has written what was queued for it (the local
// user's last decisions, a Close above all) or has ended; false when time ran out. The process
// calls it before it ends, as ending drops what the runtime thread has not written yet.
bool flush_outbound(std::chrono::milliseconds limit);
// The "--cm" process without a window: runs `start_ipc` on a runtime of this thread until the
// manager quits.
void run_cm();

}  // namespace vantor::ui_cm_interface
