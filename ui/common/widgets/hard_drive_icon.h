// The pixels of the hard-drive icon, held in the program as text; `iconHardDrive` decodes them.
#pragma once

namespace vantor::ui {

extern const char kHardDrivePngBase64[];

}  // namespace vantor::ui
