// The user interface of the application, started once the core's entry has decided that the
// process shows one: one QApplication for every window, which the process outlives (it ends
// through the host channel's "terminate", the UI or the core), and the host channel of each
// window the UI makes. Answers the exit code. Main thread.
#pragma once

namespace vantor::runner {

int run_ui(int argc, char** argv);

// Has the core's requests to end the application (after the service is removed or an update has
// been handed over; from any thread) quit the running application's event loop, so the process
// ends on its main thread the way it does when the UI terminates it. Without an application
// object a request does nothing.
void route_quit_requests_to_event_loop();

}  // namespace vantor::runner
