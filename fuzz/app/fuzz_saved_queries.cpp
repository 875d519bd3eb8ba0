// The reader of a connection's saved query tabs (Queries/<UUID>.json) on arbitrary bytes: a
// file it accepts holds tabs that the writer writes back to a file it accepts again alike.
#include "invariants.h"
#include "workspace/SavedQueries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkFileRoundTrip(fuzzBytes(data, size), &SavedQueries::decode, &SavedQueries::encode);
    return 0;
}
