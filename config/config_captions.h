#pragma once

#include "program_shell.h"

#include <QString>

namespace vantrel::config {

// The configuration window's caption, and the one it shows while it reads
// the controller's parameters.
inline const QString kCaption = QStringLiteral("VANTREL Stored Parameters") + QString(9, ' ') + QLatin1String(kWebAddress);
inline const QString kReadingCaption = QStringLiteral("Reading Settings from VANTREL Controller...");

} // namespace vantrel::config
