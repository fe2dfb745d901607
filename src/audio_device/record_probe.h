#pragma once

// Whether this user may record sound: a record stream on the sound server's default source
// opens. Blocks until the server answers (at once when none runs: no server is started).

namespace vantor::audio_device {

bool can_record_from_default_source();

}  // namespace vantor::audio_device
