#pragma once

#include "line_transcript.h"

#include <algorithm>
#include <vector>

namespace vantrel::test_support {

// The bytes with their directions, in order, without their times and the
// notes: what two records of one line have alike.
inline std::vector<TranscriptEntry> untimedBytes(std::vector<TranscriptEntry> entries)
{
    std::erase_if(entries, [](const TranscriptEntry &entry) { return entry.kind == TranscriptEntry::Kind::Note; });
    for (TranscriptEntry &entry : entries)
        entry.time = {};
    return entries;
}

} // namespace vantrel::test_support
