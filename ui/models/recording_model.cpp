/*
 * Turns each status update into a signal, storing and comparing nothing.
 */
#include "ui/models/recording_model.h"

namespace vantor::ui {

void RecordingModel::updateStatus() { emit changed(); }

}  // namespace vantor::ui
