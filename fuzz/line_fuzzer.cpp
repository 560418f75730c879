// libFuzzer entry: the input's last byte picks the program, the rest is the
// behaviour of the line and the users (tape_line.h; the monitor's controller
// and adapter, monitor_fuzz.cpp).
#include "tape_line.h"

#include <cstdio>

namespace vantrel::fuzz {
namespace {

const std::function<void()> *g_printOnFailure = nullptr;

} // namespace

PrintOnFailure::PrintOnFailure(std::function<void()> print) : m_print(std::move(print))
{
    g_printOnFailure = &m_print;
}

PrintOnFailure::~PrintOnFailure()
{
    g_printOnFailure = nullptr;
}

void fail(const std::string &what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    if (g_printOnFailure)
        (*g_printOnFailure)();
    std::abort();
}

} // namespace vantrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider tape(data, size);
    if (tape.ConsumeBool())
        vantrel::fuzz::fuzzMonitor(tape);
    else
        vantrel::fuzz::fuzzConfiguration(tape);
    return 0;
}
