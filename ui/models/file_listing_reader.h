// The quick reader of directory listings: the core writes them in one plain shape (an object
// of "id", "path" and "entries", each entry an object of "entry_type", "modified_time", "name"
// and "size", every key once, whole numbers), and reading that shape straight from the text is
// several times faster than building a JSON document first. It answers none for anything else
// (another key, a fraction, a number beyond 64 bits, a missing key, text that is not JSON ...),
// and the caller then reads the text with the general JSON reader, whose answer it takes.
// Wherever it answers, both readers give the same listing.
#pragma once

#include <QStringView>

#include <optional>

#include "ui/models/file_listing.h"

namespace vantor::ui {

std::optional<FileDirectory> readPlainListing(QStringView text);

}  // namespace vantor::ui
