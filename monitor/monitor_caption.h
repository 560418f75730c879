#pragma once

#include "program_shell.h"

#include <QString>

namespace vantrel::monitor {

// The monitor window's caption.
inline const QString kCaption = QStringLiteral("VANTREL w/KELMOR Expansion Module Test    ") + QLatin1String(kWebAddress);

} // namespace vantrel::monitor
