/*
 * Logs one warning for a transfer ended by its idle bound, and for no other ending. reportTimeOut
 * itself drops transfers whose overall deadline has passed or whose idle bound has not yet come,
 * so any timed-out transfer may be handed to it. The warning joins the transfer's own state (host,
 * path, bound, bytes kept) with what curl_easy_getinfo reports: HTTP version, status, connections
 * made, the connection used and how many other transfers share it, and libcurl's timings from the
 * transfer's start.
 */
#include "platform/foundation/network/NetworkEngineDetail_p.h"

#include <QLoggingCategory>

// What is said of a transfer its idle bound ends: where it stood, and what libcurl knows of it,
// so that a transfer left behind can be told from a server that went quiet.

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;
using namespace NetworkDetail;

Q_LOGGING_CATEGORY(lcNetwork, "tickerly.foundation.network")

namespace {

// What libcurl knows of the transfer, or zero where it knows nothing.
template <typename T> T info(CURL* easy, CURLINFO what)
{
    T value {};
    // The return code is ignored: on a failed query the value-initialised zero stands.
    curl_easy_getinfo(easy, what, &value);
    return value;
}

QString milliseconds(CURL* easy, CURLINFO what)
{
    // The *_TIME_T values are microseconds, so dividing by 1000 gives milliseconds with one
    // decimal; 12345 becomes "12.3".
    return QString::number(double(info<curl_off_t>(easy, what)) / 1000.0, 'f', 1);
}

// Finds the furthest step reached from which timings are still zero, earliest first: no connect
// and no pretransfer time means no connection yet; pretransfer zero alone means still connecting;
// no first byte means waiting on the server; after that, whether the header parser finished tells
// header from body.
QString phaseOf(const Transfer& t)
{
    const auto connected = info<curl_off_t>(t.easy, CURLINFO_CONNECT_TIME_T);
    const auto requestSent = info<curl_off_t>(t.easy, CURLINFO_PRETRANSFER_TIME_T);
    const auto firstByte = info<curl_off_t>(t.easy, CURLINFO_STARTTRANSFER_TIME_T);
    if (connected == 0 && requestSent == 0)
        return u"waiting for a connection"_s;
    if (requestSent == 0)
        return u"connecting"_s;
    if (firstByte == 0)
        return u"waiting for the answer"_s;
    return t.parser.complete ? u"receiving the body"_s : u"receiving the header"_s;
}

} // namespace

void NetworkEngine::Private::reportTimeOut(const Transfer& t, Clock::time_point now) const
{
    // Only the idle bound: a transfer its whole bound or its slowest rate ends was still moving.
    if (!t.easy || (t.deadline && now >= *t.deadline) || now < idleEnd(t))
        return;
    const long version = info<long>(t.easy, CURLINFO_HTTP_VERSION);
    const long status = info<long>(t.easy, CURLINFO_RESPONSE_CODE);
    const long connects = info<long>(t.easy, CURLINFO_NUM_CONNECTS);
    const auto downloaded = info<curl_off_t>(t.easy, CURLINFO_SIZE_DOWNLOAD_T);
    const std::optional<ConnectionKey> connection = connectionOf(t.easy);
    // Counts only the other transfers whose handles report the same connection key, to show
    // whether the stalled connection was shared.
    int sharing = 0;
    if (connection) {
        for (const auto& [key, other] : transfers) {
            if (other.get() != &t && other->easy && connectionOf(other->easy) == connection)
                ++sharing;
        }
    }
    // Any other value, including the zero left when nothing was learned, prints as unknown.
    const QString versionText = version == CURL_HTTP_VERSION_1_0 ? u"1.0"_s
        : version == CURL_HTTP_VERSION_1_1                       ? u"1.1"_s
        : version == CURL_HTTP_VERSION_2_0                       ? u"2"_s
        : version == CURL_HTTP_VERSION_3                         ? u"3"_s
                                                                 : u"unknown"_s;
    qCWarning(lcNetwork).noquote().nospace()
        << t.hostKey << t.request.url.path() << ": ended by its idle bound of " << t.timeout
        << " s, " << phaseOf(t) << ", " << t.received << " bytes kept; libcurl: HTTP version "
        << versionText << ", status " << status << ", "
        << (connection ? u"over "_s + QString::fromStdString(*connection)
                       + u" (with %1 other transfers)"_s.arg(sharing)
                       : u"no connection"_s)
        << ", " << connects << " connections made, " << downloaded
        << " bytes downloaded; from its start: name resolved "
        << milliseconds(t.easy, CURLINFO_NAMELOOKUP_TIME_T) << " ms, connected "
        << milliseconds(t.easy, CURLINFO_CONNECT_TIME_T) << " ms, TLS done "
        << milliseconds(t.easy, CURLINFO_APPCONNECT_TIME_T) << " ms, request sent "
        << milliseconds(t.easy, CURLINFO_PRETRANSFER_TIME_T) << " ms, first byte "
        << milliseconds(t.easy, CURLINFO_STARTTRANSFER_TIME_T) << " ms, in all "
        << milliseconds(t.easy, CURLINFO_TOTAL_TIME_T) << " ms";
}

} // namespace Tickerly::Foundation
