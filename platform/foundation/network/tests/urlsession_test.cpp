/*
 * Runs UrlSession against local servers and checks what its tasks and delegate see: the order and
 * threading of delegate calls, invalidation, cancelling, idle and whole-transfer time-outs,
 * refused schemes and addresses, body caps, per-host concurrency, status codes, decoding, header
 * merging and malformed answers. RecordingDelegate gathers every delegate call under a mutex, and
 * tests read copies of that list while the session keeps calling in. The UrlSessionTest fixture
 * gives each test a fresh LoopbackServer, and its TearDown clears the loopback mappings and idle
 * connections, so nothing from one test carries into the next. RawReplyServer answers a single
 * connection with hand-written bytes, and errorOfRawReply runs one task against it and returns how
 * that task ended. Every test waits on TestSupport::waitFor polling rather than on fixed sleeps.
 */
#include "platform/foundation/base/OperationQueue.h"
#include "platform/foundation/network/UrlSession.h"
#include "platform/foundation/network/tests/CompletionRecorder.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "testsupport/LogCollector.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::TestSupport;

using namespace Qt::Literals::StringLiterals;
using TestSupport::bodyReply;
using TestSupport::LoopbackServer;
using TestSupport::ScriptedReply;

namespace {

// Records every delegate call, and whether any ran on the main thread or overlapped another.
class RecordingDelegate : public UrlSessionDelegate {
public:
    // One delegate call: kind is "data", "complete" or "invalid"; only data events fill data, only
    // complete events fill error, and invalid events carry task 0.
    struct Event {
        QString kind;
        qint64 task = 0;
        QByteArray data;
        std::optional<Error> error;
    };

    // Each chunk is its own event, so a body can arrive over many events; bodyOf joins them in the
    // order they were recorded.
    void didReceiveData(UrlSession&, UrlSessionDataTask& task, const QByteArray& data) override
    {
        record({ u"data"_s, task.taskIdentifier(), data, {} });
    }
    void didCompleteWithError(
        UrlSession&, UrlSessionDataTask& task, const std::optional<Error>& error) override
    {
        record({ u"complete"_s, task.taskIdentifier(), {}, error });
    }
    void didBecomeInvalidWithError(UrlSession&, const std::optional<Error>&) override
    {
        record({ u"invalid"_s, 0, {}, {} });
    }

    // Returns a copy taken under the lock, so a caller can walk it while the session's thread goes
    // on recording; count, bodyOf and errorOf each take their own copy, so two calls may see
    // different lists.
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex);
        return m_events;
    }
    int count(const QString& kind) const
    {
        int n = 0;
        for (const auto& e : events())
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    // Concatenates the task's data events in recorded order, which is the order record appended
    // them under the lock.
    QByteArray bodyOf(qint64 task) const
    {
        QByteArray body;
        for (const auto& e : events()) {
            if (e.kind == u"data" && e.task == task)
                body += e.data;
        }
        return body;
    }
    // Returns the first completion's error; a task not yet complete and one that completed without
    // error both give nullopt, so callers wait on count(u"complete"_s) before relying on this.
    std::optional<Error> errorOf(qint64 task) const
    {
        for (const auto& e : events()) {
            if (e.kind == u"complete" && e.task == task)
                return e.error;
        }
        return std::nullopt;
    }

    // Both flags are sticky: once one call sets them, they stay set for the delegate's life.
    std::atomic<bool> onMainThread { false };
    std::atomic<bool> overlapped { false };

private:
    // Needs a QCoreApplication to exist, since instance() is dereferenced to find the main thread.
    void record(Event e)
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            onMainThread = true;
        // fetch_add returns the count from before this call, so any nonzero value means another
        // call was still inside record.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        QThread::usleep(200); // widen the window in which an overlap would show
        {
            std::lock_guard lock(mutex);
            m_events.push_back(std::move(e));
        }
        inside.fetch_sub(1);
    }

    mutable std::mutex mutex;
    std::vector<Event> m_events;
    // Number of calls currently inside record.
    std::atomic<int> inside { 0 };
};

UrlRequest requestFor(const QString& text) { return UrlRequest(*Url::fromString(text)); }

class UrlSessionTest : public testing::Test {
protected:
    // These hold state beyond one session, so clearing them keeps a later test from reusing a
    // connection or a name mapping made here.
    void TearDown() override
    {
        UrlSessionTesting::removeLoopbackMappings();
        UrlSessionTesting::closeIdleConnections();
    }
    LoopbackServer server;
};

} // namespace

// Twelve feeds whose lengths and letters all differ (feed 0 is 40000 'a', feed 11 is 51000 'l'),
// so a body handed to the wrong task or cut short shows in bodyOf.
TEST_F(UrlSessionTest, DeliversEachTasksDataBeforeItsEndOneCallAtATimeOffTheMainThread)
{
    for (int i = 0; i < 12; ++i) {
        ScriptedReply reply;
        reply.body = QByteArray(40000 + i * 1000, char('a' + i));
        // Even feeds are sent chunked and odd ones with a length, so both ways of framing a body
        // are covered.
        reply.chunked = i % 2 == 0;
        server.reply(u"/feed%1"_s.arg(i), reply);
    }
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = UrlSession::create({}, delegate);
    std::vector<std::shared_ptr<UrlSessionDataTask>> tasks;
    for (int i = 0; i < 12; ++i)
        tasks.push_back(session->dataTask(requestFor(server.url(u"/feed%1"_s.arg(i)))));
    for (auto& task : tasks)
        task->resume();
    // Called right after the tasks start: the session must still let them all finish, then report
    // invalid as its very last event.
    session->finishTasksAndInvalidate();

    ASSERT_TRUE(TestSupport::waitFor([&] { return delegate->count(u"invalid"_s) == 1; }));
    EXPECT_FALSE(delegate->onMainThread);
    EXPECT_FALSE(delegate->overlapped);
    const auto events = delegate->events();
    EXPECT_EQ(events.back().kind, u"invalid"_s);
    // A task's data after its completion, or a second completion, both fail here; ended ends with
    // one entry per task.
    std::set<qint64> ended;
    for (const auto& e : events) {
        if (e.kind == u"data") {
            EXPECT_FALSE(ended.count(e.task)) << "data after the end of task " << e.task;
        } else if (e.kind == u"complete") {
            EXPECT_TRUE(ended.insert(e.task).second) << "task " << e.task << " ended twice";
        }
    }
    EXPECT_EQ(ended.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(delegate->bodyOf(tasks[i]->taskIdentifier()),
            QByteArray(40000 + i * 1000, char('a' + i)));
        EXPECT_FALSE(delegate->errorOf(tasks[i]->taskIdentifier()).has_value());
        EXPECT_EQ(tasks[i]->state(), UrlSessionDataTask::State::Completed);
    }
    // Identifiers must be distinct, or the per-task checks above could mix two tasks' events.
    std::set<qint64> ids;
    for (auto& task : tasks)
        ids.insert(task->taskIdentifier());
    EXPECT_EQ(ids.size(), tasks.size());
}

TEST_F(UrlSessionTest, BecomesInvalidOnceAfterTheLastTaskWhateverTheNumberOfTasks)
{
    ScriptedReply slow = bodyReply("slow");
    slow.delayMs = 150;
    server.reply(u"/slow"_s, slow);
    server.reply(u"/fast"_s, bodyReply("fast"));
    // With 0 tasks the session must still become invalid, with 1 it waits for the 150 ms /slow
    // answer, and with 5 it waits for the slowest.
    for (int n : { 0, 1, 5 }) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto session = UrlSession::create({}, delegate);
        for (int i = 0; i < n; ++i)
            session->dataTask(requestFor(server.url(i == 0 ? u"/slow"_s : u"/fast"_s)))->resume();
        session->finishTasksAndInvalidate();
        // A repeated finishTasksAndInvalidate must not bring a second invalid event.
        session->finishTasksAndInvalidate(); // a second call changes nothing
        ASSERT_TRUE(TestSupport::waitFor([&] { return delegate->count(u"invalid"_s) == 1; }))
            << n << " tasks";
        const auto events = delegate->events();
        EXPECT_EQ(delegate->count(u"complete"_s), n);
        EXPECT_EQ(events.back().kind, u"invalid"_s);
        // The session lets its delegate go once it is invalid.
        EXPECT_EQ(session->delegate(), nullptr);
        // A task resumed on an invalid session ends at once as cancelled.
        CompletionRecorder late;
        // The cancelled handler must run even though the session will never load anything again.
        session->dataTask(requestFor(server.url(u"/fast"_s)), late.handler())->resume();
        ASSERT_TRUE(TestSupport::waitFor([&] { return late.callCount() == 1; }));
        ASSERT_TRUE(late.error.has_value());
        EXPECT_TRUE(late.error->is(UrlError::domain, UrlError::Cancelled));
    }
    // Only the first task of each round asks for /slow: none in the round of 0, one each in the
    // rounds of 1 and 5, so 2.
    EXPECT_EQ(server.requestCount(u"/slow"_s), 2);
}

TEST_F(UrlSessionTest, CancellingMidBodyEndsTheTaskOnceAsCancelled)
{
    // Sends 20000 of 100000 bytes and then stays silent for 5 s, so the task is still mid-body
    // when it is cancelled.
    ScriptedReply stalled;
    stalled.body = QByteArray(100000, 'x');
    stalled.cutAfter = 20000;
    stalled.stallMs = 5000;
    server.reply(u"/stall"_s, stalled);

    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = UrlSession::create({}, delegate);
    auto task = session->dataTask(requestFor(server.url(u"/stall"_s)));
    task->resume();
    // Waiting for a first data event puts the cancel in the middle of the body rather than before
    // the request goes out.
    ASSERT_TRUE(TestSupport::waitFor([&] { return delegate->count(u"data"_s) > 0; }));
    task->cancel();
    // The second cancel must not bring a second completion: the count waited for below is exactly
    // 1.
    task->cancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return delegate->count(u"complete"_s) == 1; }));
    const auto error = delegate->errorOf(task->taskIdentifier());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is(UrlError::domain, UrlError::Cancelled));
    EXPECT_EQ(task->state(), UrlSessionDataTask::State::Completed);

    // With a completion handler: called once, with no data.
    CompletionRecorder outcome;
    // A task with a completion handler; invalidateAndCancel, not cancel, ends it here, and the
    // handler must get no data, not the part already received.
    auto other = session->dataTask(requestFor(server.url(u"/stall"_s)), outcome.handler());
    other->resume();
    // countOfBytesReceived is checked because a handler task may have no data events to wait on.
    ASSERT_TRUE(TestSupport::waitFor([&] { return other->countOfBytesReceived() > 0; }));
    session->invalidateAndCancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return delegate->count(u"invalid"_s) == 1; }));
    EXPECT_EQ(outcome.callCount(), 1);
    EXPECT_FALSE(outcome.data.has_value());
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->is(UrlError::domain, UrlError::Cancelled));
    // A task cancelled before it ran ends too.
    CompletionRecorder never;
    // Cancelled without ever being resumed, yet the handler still runs once with Cancelled.
    session->dataTask(requestFor(server.url(u"/stall"_s)), never.handler())->cancel();
    ASSERT_TRUE(TestSupport::waitFor([&] { return never.callCount() == 1; }));
    EXPECT_TRUE(never.error->is(UrlError::domain, UrlError::Cancelled));
}

TEST_F(UrlSessionTest, AServerThatStopsSendingTimesOutAfterTheConfiguredInterval)
{
    // One answer stops after 1000 bytes and one says nothing for 10 s; with a 0.3 s idle bound
    // both must end as TimedOut long before the server goes on.
    ScriptedReply stalled;
    stalled.body = QByteArray(50000, 'y');
    stalled.cutAfter = 1000;
    stalled.stallMs = 10000;
    server.reply(u"/stall"_s, stalled);
    ScriptedReply quiet = bodyReply("late");
    quiet.delayMs = 10000;
    server.reply(u"/silent"_s, quiet);

    UrlSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 0.3;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = UrlSession::create(configuration, delegate);
    auto cut = session->dataTask(requestFor(server.url(u"/stall"_s)));
    auto silent = session->dataTask(requestFor(server.url(u"/silent"_s)));
    // Made before the tasks start so it catches the lines they log when their idle bound ends
    // them.
    TestSupport::LogCollector log;
    cut->resume();
    silent->resume();
    ASSERT_TRUE(TestSupport::waitFor([&] { return delegate->count(u"complete"_s) == 2; }));
    for (const auto& task : { cut, silent }) {
        const auto error = delegate->errorOf(task->taskIdentifier());
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->is(UrlError::domain, UrlError::TimedOut))
            << error->description().toStdString();
    }
    // What arrived before the silence stays delivered.
    EXPECT_EQ(delegate->bodyOf(cut->taskIdentifier()), QByteArray(1000, 'y'));
    // Each says where it stood and what the network library knew of it.
    const QStringList cutSaid = log.lines().filter(u"/stall: ended by its idle bound"_s);
    const QStringList silentSaid = log.lines().filter(u"/silent: ended by its idle bound"_s);
    ASSERT_EQ(cutSaid.size(), 1) << log.text().toStdString();
    ASSERT_EQ(silentSaid.size(), 1) << log.text().toStdString();
    // The cut task got its headers, so its line gives the stage, the bytes kept, HTTP version,
    // status and port; the silent one never got headers, so its status is 0.
    for (const QString& part : { u"receiving the body, 1000 bytes kept"_s,
             u"HTTP version 1.1, status 200, over port "_s, u"1000 bytes downloaded"_s })
        EXPECT_TRUE(cutSaid[0].contains(part)) << cutSaid[0].toStdString();
    for (const QString& part : { u"waiting for the answer, 0 bytes kept"_s, u"status 0"_s })
        EXPECT_TRUE(silentSaid[0].contains(part)) << silentSaid[0].toStdString();
}

// An interval too long to count in milliseconds (or endless) means "no time-out", never a
// network thread that spins while it waits.
TEST_F(UrlSessionTest, AnEndlessTimeOutWaitsWithoutSpinning)
{
    // An 800 ms delay keeps the network loop waiting with nothing to do for long enough that a
    // spinning wait would show up in the count.
    ScriptedReply slow = bodyReply("late");
    slow.delayMs = 800;
    server.reply(u"/slow"_s, slow);
    auto session = UrlSession::create();
    // Infinity and 1e300 s both stand for no time-out; 1e300 s in milliseconds is far beyond any
    // integer type's range.
    for (const double interval : { std::numeric_limits<double>::infinity(), 1e300 }) {
        UrlRequest request = requestFor(server.url(u"/slow"_s));
        request.timeoutInterval = interval;
        auto ended = std::make_shared<std::promise<std::optional<Error>>>();
        auto outcome = ended->get_future();
        // The rise in networkLoopRounds across one task counts how often the network loop woke up
        // while it ran.
        const quint64 roundsBefore = UrlSessionTesting::networkLoopRounds();
        session
            ->dataTask(request,
                [ended](std::optional<QByteArray>, std::optional<UrlResponse>,
                    std::optional<Error> error) { ended->set_value(error); })
            ->resume();
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const quint64 rounds = UrlSessionTesting::networkLoopRounds() - roundsBefore;
        // With no time-out the task ends normally once the late answer arrives.
        EXPECT_FALSE(outcome.get().has_value());
        // A start, a few socket events and a wake-up a second while the server is silent; a
        // wait worked out as zero would spin through thousands.
        EXPECT_LT(rounds, 100u) << "interval " << interval;
    }
}

TEST_F(UrlSessionTest, OnlyHttpAndHttpsAreLoaded)
{
    auto session = UrlSession::create();
    // Neither file, ftp nor gopher is http or https, and a relative path has no scheme at all.
    for (const QString& text : { u"file:///etc/passwd"_s, u"ftp://127.0.0.1/x"_s,
             u"gopher://127.0.0.1/x"_s, u"relative/path"_s }) {
        CompletionRecorder outcome;
        session->dataTask(requestFor(text), outcome.handler())->resume();
        ASSERT_TRUE(TestSupport::waitFor([&] { return outcome.callCount() == 1; }))
            << text.toStdString();
        EXPECT_FALSE(outcome.data.has_value());
        ASSERT_TRUE(outcome.error.has_value());
        // Either code is accepted, since a text with no scheme may count as a bad URL rather than
        // an unsupported one.
        EXPECT_TRUE(outcome.error->code() == UrlError::UnsupportedUrl
            || outcome.error->code() == UrlError::BadUrl);
    }
}

// The cap applies to delivered bytes: the streamed task keeps exactly the first 1000 of 5000,
// while a handler task gets no data at all.
TEST_F(UrlSessionTest, ABodyPastItsCapEndsWithAnErrorKeepingOnlyWhatFitsDelivered)
{
    server.reply(u"/big"_s, bodyReply(QByteArray(5000, 'b')));
    ScriptedReply bomb;
    // Four MiB of zeros gzips to far less than the 64 KiB cap, so only counting the decoded bytes
    // can trip it.
    bomb.body = QByteArray(4 * 1024 * 1024, '\0');
    bomb.gzip = true;
    server.reply(u"/bomb"_s, bomb);

    auto delegate = std::make_shared<RecordingDelegate>();
    auto session = UrlSession::create({}, delegate);
    UrlRequest big = requestFor(server.url(u"/big"_s));
    big.maximumBodySize = 1000;
    auto streamed = session->dataTask(big);
    streamed->resume();
    CompletionRecorder whole;
    // The same capped request again, this time through a completion handler instead of the
    // delegate.
    session->dataTask(big, whole.handler())->resume();
    CompletionRecorder bombed;
    UrlRequest bombRequest = requestFor(server.url(u"/bomb"_s));
    bombRequest.maximumBodySize = 64 * 1024;
    session->dataTask(bombRequest, bombed.handler())->resume();

    ASSERT_TRUE(TestSupport::waitFor([&] {
        return delegate->count(u"complete"_s) == 3 && whole.callCount() == 1
            && bombed.callCount() == 1;
    }));
    EXPECT_EQ(delegate->bodyOf(streamed->taskIdentifier()), QByteArray(1000, 'b'));
    EXPECT_TRUE(delegate->errorOf(streamed->taskIdentifier())
                    ->is(UrlError::domain, UrlError::DataLengthExceedsMaximum));
    EXPECT_FALSE(whole.data.has_value());
    EXPECT_TRUE(whole.error->is(UrlError::domain, UrlError::DataLengthExceedsMaximum));
    EXPECT_FALSE(bombed.data.has_value());
    EXPECT_TRUE(bombed.error->is(UrlError::domain, UrlError::DataLengthExceedsMaximum));
}

TEST_F(UrlSessionTest, FiveHundredTasksStartedAtOnceAllCompleteAtMostSixAtATimePerHost)
{
    // inFlight and peak are updated on the server's threads, so peak is the greatest number of
    // requests the server saw at once.
    std::atomic<int> inFlight { 0 };
    std::atomic<int> peak { 0 };
    server.replyWith(u"/item"_s, [&](const TestSupport::RecordedRequest& request) {
        const int now = ++inFlight;
        int seen = peak;
        // compare_exchange_weak reloads seen when it fails, so the loop ends once peak is at least
        // now, whether this thread stored it or another one did.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
        // A 3 ms hold keeps requests overlapping, so the limit is actually pushed against rather
        // than met by chance.
        QThread::msleep(3);
        --inFlight;
        // Each body is the request's own path with its query, so a task can tell that it got its
        // own answer.
        return bodyReply(request.path);
    });
    auto session = UrlSession::create();
    std::mutex mutex;
    int done = 0;
    int right = 0;
    for (int i = 0; i < 500; ++i) {
        const QByteArray path = "/item?n=" + QByteArray::number(i);
        session
            ->dataTask(requestFor(server.url(QString::fromLatin1(path))),
                [&, path](std::optional<QByteArray> data, std::optional<UrlResponse>,
                    std::optional<Error> error) {
                    std::lock_guard lock(mutex);
                    ++done;
                    right += (!error && data == path) ? 1 : 0;
                })
            ->resume();
    }
    ASSERT_TRUE(TestSupport::waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return done == 500;
        },
        60000));
    EXPECT_EQ(right, 500);
    EXPECT_LE(peak.load(), 6);
    // A peak of at least 2 shows that requests really ran side by side and were not just queued
    // one after another.
    EXPECT_GE(peak.load(), 2);
}

TEST_F(UrlSessionTest, StatusCodesAreNoErrorsAndBodiesAreDecoded)
{
    server.reply(u"/error"_s, [] {
        ScriptedReply r;
        r.status = 500;
        r.headers = { { "X-Kind", "oops" } };
        r.body = "broken";
        return r;
    }());
    server.reply(u"/zipped"_s, [] {
        ScriptedReply r;
        r.body = QByteArray(20000, 'z');
        r.gzip = true;
        return r;
    }());
    auto session = UrlSession::create();
    CompletionRecorder error;
    CompletionRecorder zipped;
    session->dataTask(requestFor(server.url(u"/error"_s)), error.handler())->resume();
    session->dataTask(requestFor(server.url(u"/zipped"_s)), zipped.handler())->resume();
    ASSERT_TRUE(
        TestSupport::waitFor([&] { return error.callCount() == 1 && zipped.callCount() == 1; }));
    // A 500 answer is still a completed transfer: its body and headers come back and no error is
    // set.
    EXPECT_FALSE(error.error.has_value());
    EXPECT_EQ(error.data, QByteArray("broken"));
    ASSERT_TRUE(error.response.has_value());
    EXPECT_EQ(error.response->statusCode, 500);
    // Header lookup ignores case: the server sent X-Kind and the test asks for x-kind.
    EXPECT_EQ(error.response->value(u"x-kind"_s), u"oops"_s);
    EXPECT_EQ(error.response->url.absoluteString(), server.url(u"/error"_s));
    EXPECT_EQ(zipped.data, QByteArray(20000, 'z'));
    EXPECT_FALSE(zipped.error.has_value());
}

TEST_F(UrlSessionTest, SendsSessionHeadersUnderTheRequestsOwnAndNeverAFieldThatSplitsTheRequest)
{
    server.reply(u"/h"_s, bodyReply("ok"));
    UrlSessionConfiguration configuration;
    configuration.httpAdditionalHeaders.setValue(u"User-Agent"_s, u"SessionAgent"_s);
    configuration.httpAdditionalHeaders.setValue(u"X-Session"_s, u"yes"_s);
    // This policy is what puts Cache-Control: no-cache on the request, checked below.
    configuration.requestCachePolicy = UrlCachePolicy::ReloadIgnoringLocalAndRemoteCache;
    auto session = UrlSession::create(configuration);
    UrlRequest request = requestFor(server.url(u"/h"_s));
    // setValue takes the value first and the field second; the field's case differs from the
    // session's User-Agent, and the request's value still wins.
    request.setValue(u"RequestAgent"_s, u"user-agent"_s);
    // A value holding a line break is dropped entirely, so neither X-Bad nor the injected field
    // reaches the server.
    request.setValue(u"a\r\nX-Injected: 1"_s, u"X-Bad"_s);
    request.httpMethod = u"POST"_s;
    request.httpBody = "a=1&";
    CompletionRecorder outcome;
    session->dataTask(request, outcome.handler())->resume();
    ASSERT_TRUE(TestSupport::waitFor([&] { return outcome.callCount() == 1; }));
    ASSERT_EQ(server.requests().size(), 1);
    const auto sent = server.requests().first();
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.body, QByteArray("a=1&"));
    EXPECT_EQ(sent.header("User-Agent"), QByteArray("RequestAgent"));
    EXPECT_EQ(sent.header("X-Session"), QByteArray("yes"));
    EXPECT_EQ(sent.header("Cache-Control"), QByteArray("no-cache"));
    EXPECT_TRUE(sent.header("X-Bad").isEmpty());
    EXPECT_TRUE(sent.header("X-Injected").isEmpty());
}

TEST_F(UrlSessionTest, RefusesEveryAddressThatIsNotLoopbackInTests)
{
    // The refusals below depend on this loopback-only mode being on.
    ASSERT_TRUE(UrlSessionTesting::isLoopbackOnly());
    auto session = UrlSession::create();
    CompletionRecorder outcome;
    // A documentation-only address: refused before any packet leaves.
    session->dataTask(requestFor(u"http://192.0.2.1:81/feed"_s), outcome.handler())->resume();
    ASSERT_TRUE(TestSupport::waitFor([&] { return outcome.callCount() == 1; }));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->is(UrlError::domain, UrlError::CannotConnectToHost));
    EXPECT_FALSE(outcome.data.has_value());
    // A name that is not mapped to the loopback server is not even looked up.
    CompletionRecorder named;
    session->dataTask(requestFor(u"http://feeds.example.com/rss"_s), named.handler())->resume();
    ASSERT_TRUE(TestSupport::waitFor([&] { return named.callCount() == 1; }));
    EXPECT_TRUE(named.error->is(UrlError::domain, UrlError::CannotConnectToHost));
}

namespace {

// Answers one connection on 127.0.0.1 with exactly `reply`, whatever was asked, then closes.
class RawReplyServer {
public:
    explicit RawReplyServer(QByteArray reply)
    {
        // Binding to port 0 lets the system pick a free port, which getsockname reads back.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this, reply = std::move(reply)] {
            pollfd wait { listener, POLLIN, 0 };
            // With no client within 10 s the thread returns, so the destructor's join does not
            // wait forever.
            if (::poll(&wait, 1, 10000) != 1)
                return;
            const int client = ::accept(listener, nullptr, nullptr);
            QByteArray request;
            char buffer[4096];
            // Reads until the blank line that ends the headers, or until a read fails or 10 s pass
            // in silence; the request is then ignored.
            while (!request.contains("\r\n\r\n")) {
                pollfd readable { client, POLLIN, 0 };
                const ssize_t n
                    = ::poll(&readable, 1, 10000) == 1 ? ::read(client, buffer, sizeof buffer) : 0;
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            for (qsizetype sent = 0; sent < reply.size();) {
                // Sends in a loop because send may take only part of the reply; MSG_NOSIGNAL stops
                // a client that closed early from raising SIGPIPE.
                const ssize_t n = ::send(
                    client, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(client);
        });
    }
    ~RawReplyServer()
    {
        // Joins before closing the listener, so the thread is finished with the socket by the time
        // it is closed.
        thread.join();
        ::close(listener);
    }
    QString url() const { return u"http://127.0.0.1:%1/"_s.arg(port); }

private:
    int listener = -1;
    int port = 0;
    std::thread thread;
};

// Runs one task on a fresh session against a one-off raw server and returns how it ended; a
// malformed answer must deliver no data.
std::optional<Error> errorOfRawReply(const QByteArray& reply)
{
    RawReplyServer raw(reply);
    CompletionRecorder outcome;
    UrlSession::create()->dataTask(requestFor(raw.url()), outcome.handler())->resume();
    EXPECT_TRUE(TestSupport::waitFor([&] { return outcome.done(); }));
    std::lock_guard lock(outcome.mutex);
    EXPECT_FALSE(outcome.data.has_value()) << outcome.data->size();
    return outcome.error;
}

} // namespace

// A server that keeps sending a byte now and then is never silent long enough to time out.
TEST_F(UrlSessionTest, ATaskEndsAtItsWholeTransferDeadlineHoweverSteadilyDataArrives)
{
    ScriptedReply trickle;
    // At 20 ms between sends the trickle takes about 2000 s, roughly half an hour, and is never
    // silent for anywhere near 5 s.
    trickle.body = QByteArray(100000, 't');
    trickle.trickleMs = 20;
    server.reply(u"/trickle"_s, trickle);

    UrlSessionConfiguration configuration;
    // Bounds the default whole-transfer deadline to between one and ten minutes before the test
    // lowers it to 0.5 s.
    EXPECT_GE(configuration.timeoutIntervalForResource, 60);
    EXPECT_LE(configuration.timeoutIntervalForResource, 600);
    configuration.timeoutIntervalForRequest = 5;
    configuration.timeoutIntervalForResource = 0.5;
    auto session = UrlSession::create(configuration);
    CompletionRecorder outcome;
    session->dataTask(requestFor(server.url(u"/trickle"_s)), outcome.handler())->resume();
    // Only the whole-transfer deadline can end it: the trickle lasts half an hour, and the
    // request's 5 s of silence never come.
    ASSERT_TRUE(TestSupport::waitFor([&] { return outcome.done(); }, 30000));
    std::lock_guard lock(outcome.mutex);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(outcome.error->is(UrlError::domain, UrlError::TimedOut))
        << outcome.error->description().toStdString();
}

TEST_F(UrlSessionTest, AnAnswerWithAnUncountableLengthOrAnOverlongHeaderLineFailsPlainly)
{
    const auto huge
        = errorOfRawReply("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n"
                          "Connection: close\r\n\r\nshort");
    ASSERT_TRUE(huge.has_value());
    EXPECT_TRUE(huge->is(UrlError::domain, UrlError::BadServerResponse))
        << huge->description().toStdString();

    // A single 300 KiB header line must be refused as a bad answer.
    const auto longLine = errorOfRawReply("HTTP/1.1 200 OK\r\nX-Long: "
        + QByteArray(300 * 1024, 'a') + "\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(longLine.has_value());
    EXPECT_TRUE(longLine->is(UrlError::domain, UrlError::BadServerResponse))
        << longLine->description().toStdString();
    // The description must not speak of memory: the overlong line is reported as a bad server
    // answer, not as a failed allocation.
    EXPECT_FALSE(longLine->description().contains(u"memory"_s, Qt::CaseInsensitive));
}
