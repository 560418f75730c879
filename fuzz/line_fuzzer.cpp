// libFuzzer entry: the input's last byte picks the program, the rest is the
// line's and the user's behaviour (see tape_line.h).
#include "tape_line.h"

#include <cstdio>

namespace vantrel::fuzz {

void fail(const std::string &what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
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
