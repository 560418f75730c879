#pragma once

#include "program_shell.h"

#include <QString>

namespace vantrel::config {

// The configuration window's caption, and those it shows while it reads the
// controller's parameters and while it checks a programming.
inline const QString kCaption = QStringLiteral("VANTREL Stored Parameters") + QString(9, ' ') + QLatin1String(kWebAddress);
inline const QString kReadingCaption = QStringLiteral("Reading Settings from VANTREL Controller...");
inline const QString kCheckingCaption = QStringLiteral("Checking Settings in VANTREL Controller...");
inline const QString kBusyCaption = QStringLiteral("VANTREL Controller Busy: Waiting Until It Is Free...");

} // namespace vantrel::config
