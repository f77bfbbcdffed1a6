#include "data/sync/FeedParser.h"
#include "platform/foundation/serialization/KeyedArchive.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Tickerly::Data;
using namespace Tickerly::Foundation;

namespace {

// Everything a reading keeps. Text cut just before a well-formedness error may differ between the
// two ways, but no story, title or link reads it: all of this must agree.
QByteArray record(const FeedParser& parser)
{
    QByteArray out(parser.isFeed() ? "feed\n" : "other\n");
    out += (parser.title ? parser.title->toUtf8() : "-") + '\n';
    out += (parser.link ? parser.link->absoluteString().toUtf8() : "-") + '\n';
    out += (parser.imageURL ? parser.imageURL->absoluteString().toUtf8() : "-") + '\n';
    for (const auto& story : parser.stories)
        out += KeyedArchiver::encodedObject(*story) + '\n';
    return out;
}

} // namespace

// A document read whole and the same bytes read as they arrive, in pieces whose sizes the input
// gives: its first byte says how many of the bytes after it are sizes, taken in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto source
        = std::make_shared<Source>(QStringLiteral("Fuzz"), QStringLiteral("http://fuzz.example/"));
    const size_t sizes = size > 0 ? std::min<size_t>(data[0] % 8, size - 1) : 0;
    const size_t begin = size > 0 ? 1 + sizes : 0;
    const QByteArrayView document(
        reinterpret_cast<const char*>(data) + begin, qsizetype(size - begin));
    const FeedParser whole(document.toByteArray(), source);
    FeedParser arriving(source);
    for (qsizetype at = 0, turn = 0; at < document.size(); ++turn) {
        const qsizetype piece = sizes > 0 ? 1 + data[1 + turn % sizes] : document.size();
        arriving.push(document.sliced(at, std::min(piece, document.size() - at)));
        at += piece;
    }
    arriving.finish();
    if (record(whole) != record(arriving))
        std::abort();
    return 0;
}
