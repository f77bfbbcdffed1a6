#include "testsupport/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <httplib.h>
#include <zlib.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Tickerly::TestSupport {

using namespace Tickerly::Data;
using namespace Qt::Literals::StringLiterals;

namespace {

// Sleeps until `until`, a few milliseconds at a time, unless the server stops meanwhile.
void sleepUntil(std::chrono::steady_clock::time_point until, const std::function<bool()>& stopping)
{
    // Sleeps in slices of at most 5 ms and checks `stopping` between them, so a stop waits at most
    // about one slice for each sleeping answer.
    while (!stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(5)));
}

QByteArray gzipped(const QByteArray& data)
{
    z_stream zs {};
    // A windowBits of 15 + 16 makes zlib write a gzip header and trailer instead of a zlib
    // wrapper.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The buffer is the deflateBound estimate plus 32 bytes for the gzip header and trailer, so
    // one Z_FINISH call can write the whole stream; total_out then trims it.
    QByteArray out(
        static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QByteArray contentTypeFor(const QString& path)
{
    // The suffix is lower-cased first, so "feed.RSS" gets "application/xml"; a name with no
    // suffix, or an unknown one, gets "application/octet-stream".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"xml" || suffix == u"rss" || suffix == u"atom" || suffix == u"rdf")
        return "application/xml";
    if (suffix == u"html" || suffix == u"htm")
        return "text/html";
    if (suffix == u"json")
        return "application/json";
    if (suffix == u"png")
        return "image/png";
    if (suffix == u"jpg" || suffix == u"jpeg")
        return "image/jpeg";
    if (suffix == u"gif")
        return "image/gif";
    if (suffix == u"ico")
        return "image/x-icon";
    return "application/octet-stream";
}

} // namespace

struct LoopbackServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping { false };

    // Guards scripts, directories, otherwise and requests.
    mutable std::mutex mutex;
    QMap<QString, std::function<ScriptedReply(const RecordedRequest&)>> scripts;
    QList<QPair<QString, QString>> directories;
    std::function<std::optional<ScriptedReply>(const RecordedRequest&)> otherwise;
    QList<RecordedRequest> requests;

    // Guards only `line`; the PacedLine keeps its own schedule under its own mutex.
    std::mutex lineMutex;
    std::shared_ptr<PacedLine> line;
    // Answers whose provider the library still holds, and the highest that count has reached.
    std::atomic<int> answersSending { 0 };
    std::atomic<int> mostAnswersSending { 0 };

    void sleepUnlessStopping(int ms)
    {
        sleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
            [this] { return stopping.load(); });
    }

    std::shared_ptr<PacedLine> currentLine()
    {
        std::lock_guard lock(lineMutex);
        // Returns a copy of the shared pointer, so a line replaced by setLine during a write stays
        // alive until the write is done.
        return line;
    }

    // The most of a body sent in one piece: on a slow line, a piece at a time, each in its turn.
    qsizetype pieceSize(qsizetype wanted)
    {
        // With a line, the piece is capped at 1024 bytes, so answers sharing it take turns: 4096
        // wanted gives 1024.
        return currentLine() ? std::min(wanted, PacedLine::piece) : wanted;
    }

    bool write(httplib::DataSink& sink, const char* data, qsizetype bytes)
    {
        // Waits for the line to carry the bytes before writing them; the sink's result is false
        // once the client has gone.
        if (const std::shared_ptr<PacedLine> paced = currentLine())
            paced->carry(bytes, [this] { return stopping.load(); });
        return sink.write(data, static_cast<size_t>(bytes));
    }

    // Counts the answer as sending until the server lets its provider go.
    httplib::ContentProviderResourceReleaser sending()
    {
        const int now = ++answersSending;
        int most = mostAnswersSending;
        // On failure compare_exchange_weak reloads `most`, and the loop ends once the maximum is
        // at least `now`: with one answer running and a second starting, `now` is 2 and `most`
        // goes from 1 to 2.
        while (now > most && !mostAnswersSending.compare_exchange_weak(most, now)) { }
        return [this](bool) { --answersSending; };
    }

    std::optional<ScriptedReply> find(const RecordedRequest& request)
    {
        // "/a?x=1" is answered by a script registered as "/a?x=1" if there is one, and otherwise
        // by one registered as "/a".
        const QString full = QString::fromUtf8(request.path);
        const QString path = full.section(u'?', 0, 0);
        std::function<ScriptedReply(const RecordedRequest&)> fn;
        QList<QPair<QString, QString>> dirs;
        std::function<std::optional<ScriptedReply>(const RecordedRequest&)> fallback;
        {
            // Only copies are taken under the lock, and the callbacks run after it is released, so
            // a callback may call reply() or replyWith(), which lock the same non-recursive mutex.
            std::lock_guard lock(mutex);
            fn = scripts.value(full, scripts.value(path));
            dirs = directories;
            fallback = otherwise;
        }
        if (fn)
            return fn(request);
        // As many servers do, a doubled slash names nothing.
        if (path.contains(u"//"_s))
            return std::nullopt;
        // Directories are tried in the order they were registered. One whose prefix does not
        // match, whose relative path holds "..", or whose file does not open gives way to the
        // next, then to the fallback.
        for (const auto& [prefix, dir] : dirs) {
            if (!path.startsWith(prefix))
                continue;
            // The path is decoded before the ".." check, so an encoded "%2e%2e" is caught too.
            const QString relative = QUrl::fromPercentEncoding(path.mid(prefix.size()).toUtf8());
            if (relative.contains(u".."))
                continue;
            QFile file(QDir(dir).filePath(relative));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ScriptedReply r;
            r.body = file.readAll();
            r.headers.append({ "Content-Type", contentTypeFor(relative) });
            return r;
        }
        if (fallback)
            return fallback(request);
        return std::nullopt;
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        RecordedRequest rec;
        rec.method = QByteArray::fromStdString(req.method);
        rec.path = QByteArray::fromStdString(req.target);
        // Names are lower-cased into a map, so when a name repeats, only one of its values is
        // kept.
        for (const auto& [name, value] : req.headers)
            rec.headers.insert(
                QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value));
        rec.body = QByteArray::fromStdString(req.body);
        {
            // The request is recorded before any reply is chosen or delayed, so requests() sees it
            // while its answer is still pending.
            std::lock_guard lock(mutex);
            requests.append(rec);
        }
        std::optional<ScriptedReply> found = find(rec);
        if (!found) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        ScriptedReply r = *found;
        if (r.delayMs > 0)
            sleepUnlessStopping(r.delayMs);
        res.status = r.status;
        QByteArray contentType = "text/plain";
        for (const auto& [name, value] : r.headers) {
            // Content-Type is held back because the providers take the type separately; the last
            // one given wins over the text/plain default.
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
                contentType = value;
            else
                res.set_header(name.toStdString(), value.toStdString());
        }
        // Compression comes first, so cutAfter counts bytes of the gzip stream.
        QByteArray body = r.gzip ? gzipped(r.body) : r.body;
        if (r.gzip)
            res.set_header("Content-Encoding", "gzip");
        auto shared = std::make_shared<QByteArray>(body);
        const std::string type = contentType.toStdString();
        const qsizetype sendUpTo
            = r.cutAfter ? std::clamp<qsizetype>(*r.cutAfter, 0, body.size()) : body.size();
        const bool cut = r.cutAfter.has_value();
        const int stallMs = r.stallMs;
        const int trickleMs = r.trickleMs;
        const qsizetype trickleAfter = r.trickleAfter;
        if (r.chunked) {
            // Chunked answers send 1024-byte chunks and ignore trickling. At the end, after any
            // stall, a cut answer returns false, dropping the connection without the closing
            // chunk; any other answer finishes the stream.
            res.set_chunked_content_provider(
                type,
                [this, shared, sendUpTo, cut, stallMs](size_t offset, httplib::DataSink& sink) {
                    const qsizetype at = static_cast<qsizetype>(offset);
                    if (at < sendUpTo) {
                        const qsizetype n = std::min<qsizetype>(1024, sendUpTo - at);
                        write(sink, shared->constData() + at, n);
                        return true;
                    }
                    if (stallMs > 0)
                        sleepUnlessStopping(stallMs);
                    if (cut)
                        return false;
                    sink.done();
                    return true;
                },
                sending());
            return;
        }
        // A sized provider is never compressed again by the server and lets a body stop short.
        res.set_content_provider(
            static_cast<size_t>(body.size()), type,
            [this, shared, sendUpTo, stallMs, trickleMs, trickleAfter](
                size_t offset, size_t length, httplib::DataSink& sink) {
                const qsizetype at = static_cast<qsizetype>(offset);
                // Trickle phase: e.g. trickleAfter 100, trickleMs 50 and a 110-byte body send 100
                // bytes through the branch below, then ten single bytes 50 ms apart.
                if (at < sendUpTo && trickleMs > 0 && at >= trickleAfter) {
                    if (!write(sink, shared->constData() + at, 1))
                        return false;
                    sleepUnlessStopping(trickleMs);
                    return true;
                }
                if (at < sendUpTo) {
                    const qsizetype upTo
                        = trickleMs > 0 ? std::min(sendUpTo, trickleAfter) : sendUpTo;
                    const qsizetype n
                        = pieceSize(std::min<qsizetype>(static_cast<qsizetype>(length), upTo - at));
                    return write(sink, shared->constData() + at, n);
                }
                // Reached only when the body is cut, since the library stops asking once the
                // announced length has gone; returning false then closes the connection.
                if (stallMs > 0)
                    sleepUnlessStopping(stallMs);
                return false;
            },
            sending());
    }
};

LoopbackServer::LoopbackServer(int workerThreads)
    : d(std::make_unique<State>())
{
    // A positive count replaces the library's task queue with a pool of exactly that many threads.
    if (workerThreads > 0)
        d->server.new_task_queue = [workerThreads] {
            return new httplib::ThreadPool(static_cast<size_t>(workerThreads));
        };
    auto handler
        = [this](const httplib::Request& req, httplib::Response& res) { d->handle(req, res); };
    d->server.Get(".*", handler);
    d->server.Post(".*", handler);
    d->server.Put(".*", handler);
    d->server.Delete(".*", handler);
    d->server.Patch(".*", handler);
    d->server.Options(".*", handler);
    d->server.set_keep_alive_max_count(100);
    // Without it small answers wait for the client's delayed acknowledgement (40 ms each).
    d->server.set_tcp_nodelay(true);
    // A client's idle kept-alive connection holds up the server's stop for this long.
    d->server.set_keep_alive_timeout(1);
    // The library listens with a backlog of 5: many clients connecting at once would wait out
    // a one-second SYN retry. Keep the listening socket to raise it after binding.
    auto listening = std::make_shared<std::atomic<int>>(-1);
    // This callback takes the place of the library's own socket options, so SO_REUSEADDR is set
    // here. The compare-exchange keeps only the first socket it sees, the listening one.
    d->server.set_socket_options([listening](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        int expected = -1;
        listening->compare_exchange_strong(expected, sock);
    });
    // Binding asks for any free port; the port the system picked is kept for port() and baseUrl().
    d->port = d->server.bind_to_any_port("127.0.0.1");
    // Calling listen again on the bound socket raises its backlog to 1024.
    if (*listening >= 0)
        ::listen(*listening, 1024);
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // Spins until the accept loop runs, so a client may connect as soon as the constructor
    // returns.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop()
{
    // The flag is set first so sleeping providers return before the server waits for them; a
    // second call finds the thread already joined.
    d->stopping = true;
    d->server.stop();
    if (d->thread.joinable())
        d->thread.join();
}

int LoopbackServer::port() const { return d->port; }

QString LoopbackServer::baseUrl() const
{
    return u"http://127.0.0.1:"_s + QString::number(d->port);
}

QString LoopbackServer::url(const QString& path) const { return baseUrl() + path; }

void LoopbackServer::reply(const QString& path, const ScriptedReply& reply)
{
    replyWith(path, [reply](const RecordedRequest&) { return reply; });
}

void LoopbackServer::replyWith(
    const QString& path, std::function<ScriptedReply(const RecordedRequest&)> fn)
{
    std::lock_guard lock(d->mutex);
    d->scripts.insert(path, std::move(fn));
}

void LoopbackServer::replyOtherwise(
    std::function<std::optional<ScriptedReply>(const RecordedRequest&)> fn)
{
    std::lock_guard lock(d->mutex);
    d->otherwise = std::move(fn);
}

void LoopbackServer::serveDirectory(const QString& urlPrefix, const QString& directory)
{
    std::lock_guard lock(d->mutex);
    d->directories.append({ urlPrefix, directory });
}

void LoopbackServer::setLine(std::shared_ptr<PacedLine> line)
{
    std::lock_guard lock(d->lineMutex);
    d->line = std::move(line);
}

PacedLine::PacedLine(qint64 bytesPerSecond)
    : m_rate(std::max<qint64>(bytesPerSecond, 1))
{
}

void PacedLine::carry(qsizetype bytes, const std::function<bool()>& stopping)
{
    std::chrono::steady_clock::time_point carried;
    {
        std::lock_guard lock(m_mutex);
        // Each call books its turn after whatever is already booked, or after now if the line is
        // idle. At 10240 bytes a second a 1024-byte piece books 100 ms, so concurrent callers
        // queue one behind another.
        m_free = std::max(m_free, std::chrono::steady_clock::now())
            + std::chrono::nanoseconds(bytes * 1'000'000'000 / m_rate);
        carried = m_free;
    }
    // The sleep happens outside the lock so others can book meanwhile; a stop ends the wait early,
    // but the booked time stays on the line.
    sleepUntil(carried, stopping);
}

int LoopbackServer::mostAnswersAtOnce() const { return d->mostAnswersSending; }

QList<RecordedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

int LoopbackServer::requestCount(const QString& path) const
{
    std::lock_guard lock(d->mutex);
    int n = 0;
    for (const auto& r : d->requests) {
        // Counting "/a" includes "/a?x=1", while counting "/a?x=1" matches only that exact target.
        if (QString::fromUtf8(r.path) == path
            || QString::fromUtf8(r.path).section(u'?', 0, 0) == path)
            ++n;
    }
    return n;
}

void LoopbackServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->requests.clear();
}

ScriptedReply bodyReply(const QByteArray& body, int status)
{
    ScriptedReply r;
    r.status = status;
    r.body = body;
    return r;
}

ScriptedReply redirectTo(const QString& location, int status)
{
    ScriptedReply r;
    r.status = status;
    // The reply has no body, only the status and a UTF-8 Location header.
    r.headers.append({ "Location", location.toUtf8() });
    return r;
}

} // namespace Tickerly::TestSupport
