#pragma once

// The previous agent's fixed password: a device can still hold its hashes, and a controlling
// peer that knows the password may log in with it once over a secured stream; the password then
// becomes this device's permanent password and the hashes are removed. The installed checker
// reads the hashes file of the configuration folder; tests install their own.

#include <memory>
#include <string>

namespace vantor::qv_migrate {

class PreviousPasswords {
 public:
  virtual ~PreviousPasswords() = default;
  virtual bool has_previous_password_hashes() = 0;
  // Blocking: run on a worker thread.
  virtual bool check_previous_password(const std::string& candidate) = 0;
  virtual void remove_previous_password_hashes() = 0;
};

std::shared_ptr<PreviousPasswords> previous_passwords();
void set_previous_passwords(std::shared_ptr<PreviousPasswords> passwords);

// Whether a login challenge carries the legacy marker: previous hashes exist and the stream is
// secured (the clear password is only ever offered over one).
bool legacy_challenge_wanted(bool secured);

// Makes the accepted previous password the permanent one (blocking). When it was stored,
// permanent-password verification is switched on if it was off and the hashes are removed;
// otherwise the hashes are kept.
void adopt_previous_password(const std::string& password);

}  // namespace vantor::qv_migrate
