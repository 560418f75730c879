#pragma once

// The benchmark's figures, a group each, in the order of the table.
#include "desktop.h"
#include "report.h"

namespace vantrel::bench {

// 1 and 2: the sweep's rate without a window, the line's ceiling, the
// monitor program in its window and vantrel sweep; gives the monitor
// program's peak memory.
long measureSweepRate(Report &report, test_support::VirtualDesktop &desktop);
// 3: the transactions, and vantrel program.
void measureTransactions(Report &report, test_support::VirtualDesktop &desktop);
// 4: waiting for a controller that does not answer.
void measureWaiting(Report &report, test_support::VirtualDesktop &desktop);
// 5: readings on their own channel when the line misbehaves.
void measureLineFaults(Report &report);
// 6 and 7: start-up and peak memory against a minimal window.
void measureStartUp(Report &report, test_support::VirtualDesktop &desktop, long monitorPeakKiB);
// 8: the sweep's live rows and true readings with every core busy.
void measureSweepUnderLoad(Report &report);

} // namespace vantrel::bench
