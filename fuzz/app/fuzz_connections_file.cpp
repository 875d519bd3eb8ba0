// The connections.json reader on arbitrary bytes: a file it accepts holds records that the
// writer writes back to a file it accepts again with the same records.
#include "connections/ConnectionsFile.h"
#include "invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkFileRoundTrip(fuzzBytes(data, size), &ConnectionsFile::decode, &ConnectionsFile::encode);
    return 0;
}
