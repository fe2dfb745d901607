#pragma once

// One video service per captured display (or camera): a run captures, encodes under quality
// control, sends each frame to the subscribers, waits for them to take it and paces itself.
// A change the running capturer or encoder cannot absorb ends the run with "SWITCH"; the
// worker then starts a fresh run.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "proto/message.pb.h"
#include "src/server/service.h"
#include "src/server/video_service/media.h"

namespace vantor::server::video_service {

// "monitor" or "camera" followed by the index.
std::string service_name(bool camera, size_t index);

// Creates the service, makes sure the display's frame-fetched channel exists and starts the
// worker. The caller files it in the server.
std::shared_ptr<GenericService> create(bool camera, size_t index,
                                       std::shared_ptr<MediaBackend> media = media_backend());

// One run; success when the service stopped or lost its subscribers.
ActionResult run(const GenericService::Ptr& service, size_t index, bool camera,
                 MediaBackend& media);

// The SwitchDisplay notice for a display (the cached record at the index when none is given).
std::optional<zqh::Message> make_switch_display_message(size_t index,
                                                        const zqh::DisplayInfo* record,
                                                        bool camera, MediaBackend& media);

}  // namespace vantor::server::video_service
