#include "platform/foundation/images/ImageStructure_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Tickerly::Foundation;

// The walk of a picture's structure before decoding, over any bytes. It counts its own work:
// past a few times the bytes (and the one bounded inflating), it no longer grows with them alone,
// and the run fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ImageStructure structure
        = imageStructure(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (structure.walked > 4 * qint64(size) + 4096
        || structure.inflated > maxPngInflatedBytes + 64 * 1024)
        std::abort();
    return 0;
}
