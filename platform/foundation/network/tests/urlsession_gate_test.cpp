/*
 * Checks that a receive gate holds a task's body back while another task on the same session times
 * out for silence, asks again on each resumeReceiving, and once it admits everything lets the
 * whole body arrive byte for byte.
 */
#include "platform/foundation/network/UrlSession.h"
#include "platform/foundation/network/UrlSessionTesting.h"
#include "platform/foundation/network/tests/CompletionRecorder.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

using namespace Tickerly;
using namespace Tickerly::Foundation;

using namespace Qt::Literals::StringLiterals;
using TestSupport::bodyReply;
using TestSupport::LoopbackServer;
using TestSupport::ScriptedReply;

namespace {

// Byte i is i*7 mod 251 (byte 40 is 280 mod 251 = 29), so a dropped, duplicated or reordered chunk
// changes the body and fails the final comparison.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 251);
    return bytes;
}

} // namespace

// A gate keeps a body where it stopped it, for longer than the idle bound (a task its server
// leaves silent times out meanwhile on the same session), asks again on each resume, and once it
// lets the body go on the whole of it arrives as sent.
TEST(UrlSessionReceiveGate, HoldsTheBodyBackUntilItLetsItGoOnSparedTheIdleBound)
{
    LoopbackServer server;
    const QByteArray photo = patterned(600 * 1024);
    server.reply(u"/photo"_s, bodyReply(photo));
    // Sending nothing and stalling for 60 seconds, far past the 0.3-second bound, this task can
    // only end by timeout.
    ScriptedReply silent = bodyReply("never");
    silent.cutAfter = 0;
    silent.stallMs = 60000;
    server.reply(u"/silent"_s, silent);
    UrlSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 0.3;
    auto session = UrlSession::create(configuration);

    std::atomic<qint64> allowed = 64 * 1024;
    std::atomic<qint64> kept = 0;
    std::atomic<int> refusals = 0;
    CompletionRecorder held;
    auto task
        = session->dataTask(UrlRequest(*Url::fromString(server.url(u"/photo"_s))), held.handler());
    task->setReceiveGate([&](qint64 bytes) {
        // Admits pieces only while the total stays within the limit: with 56 KiB kept, a 16 KiB
        // piece would make 72 KiB and is refused.
        if (kept + bytes > allowed) {
            ++refusals;
            return false;
        }
        kept += bytes;
        return true;
    });
    task->resume();
    ASSERT_TRUE(TestSupport::waitFor([&] { return refusals > 0; }));

    CompletionRecorder quiet;
    session->dataTask(UrlRequest(*Url::fromString(server.url(u"/silent"_s))), quiet.handler())
        ->resume();
    ASSERT_TRUE(TestSupport::waitFor([&] { return quiet.done(); }));
    {
        std::lock_guard lock(quiet.mutex);
        ASSERT_TRUE(quiet.error.has_value());
        EXPECT_TRUE(quiet.error->is(UrlError::domain, UrlError::TimedOut));
    }
    // The held task outlived the idle bound without completing, and its count equals exactly what
    // the gate admitted.
    EXPECT_FALSE(held.done());
    EXPECT_EQ(task->countOfBytesReceived(), kept.load());
    EXPECT_LE(kept.load(), 64 * 1024);

    const int before = refusals;
    // With the limit unchanged, resuming asks the gate again and is refused again.
    task->resumeReceiving();
    ASSERT_TRUE(TestSupport::waitFor([&] { return refusals > before; }));
    EXPECT_FALSE(held.done());

    allowed = std::numeric_limits<qint64>::max();
    task->resumeReceiving();
    ASSERT_TRUE(TestSupport::waitFor([&] { return held.done(); }));
    std::lock_guard lock(held.mutex);
    EXPECT_FALSE(held.error.has_value());
    EXPECT_EQ(held.data, photo);
    // Every byte passed the gate exactly once.
    EXPECT_EQ(kept.load(), photo.size());
    session->invalidateAndCancel();
}
