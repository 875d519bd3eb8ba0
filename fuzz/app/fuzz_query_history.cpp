// The history.json reader on arbitrary bytes: a file it accepts holds entries that the
// writer writes back to a file it accepts again with the same entries.
#include "editor/QueryHistory.h"
#include "invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkFileRoundTrip(fuzzBytes(data, size), &QueryHistory::decode, &QueryHistory::encode);
    return 0;
}
