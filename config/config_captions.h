#pragma once

#include "program_shell.h"

#include <QString>

#include <chrono>

namespace vantrel::config {

// The configuration window's caption, and those it shows while it reads the
// controller's parameters and while it checks a programming.
inline const QString kCaption = QStringLiteral("VANTREL Stored Parameters") + QString(9, ' ') + QLatin1String(kWebAddress);
inline const QString kReadingCaption = QStringLiteral("Reading Settings from VANTREL Controller...");
inline const QString kCheckingCaption = QStringLiteral("Checking Settings in VANTREL Controller...");
inline const QString kBusyCaption = QStringLiteral("VANTREL Controller Busy: Waiting Until It Is Free...");
// Where the technician looks after pressing the button, for a moment: the
// programming went well, checked by reading it back.
inline const QString kProgrammedCaption = QStringLiteral("Settings Programmed and Checked");
inline constexpr std::chrono::seconds kProgrammedCaptionFor{3};

} // namespace vantrel::config
