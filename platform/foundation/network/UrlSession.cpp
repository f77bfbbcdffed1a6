/*
 * Implements sessions and their data tasks, plus the hand-offs by which the network engine reports
 * a task's data, redirects and end on the session's serial delegate queue. A task goes from
 * Suspended to Running on resume, once its session admits it into its running set. It reaches
 * Completed through completeLocked, which expects the task mutex held and posts the handler and
 * delegate calls to the queue. Each task holds its session until that queued completion runs and
 * then drops it, so later queued work that finds no session skips its call. A session moves from
 * Valid through Finishing to Invalid, the last step taken only once its running set is empty, when
 * the delegate is told once and released.
 */
#include "platform/foundation/network/UrlSession.h"

#include "platform/foundation/network/NetworkEngine_p.h"
#include "platform/foundation/base/OperationQueue.h"
#include "platform/foundation/network/UrlSessionTesting.h"

#include <QAtomicInteger>

#include <algorithm>
#include <atomic>

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;

namespace {
// Shared by every session; makeTask divides each new request's maximumBodySize by it, so the
// default of 1 leaves limits as given.
std::atomic<int> bodyLimitDivisor { 1 };
} // namespace

// Clamped to at least 1, so zero or a negative divisor can neither divide by zero nor flip the
// limit's sign; only tasks made afterwards are affected.
void UrlSessionTesting::divideBodyLimits(int divisor) { bodyLimitDivisor = std::max(divisor, 1); }

// ---- delegate defaults

UrlSessionDelegate::~UrlSessionDelegate() = default;

void UrlSessionDelegate::didReceiveData(UrlSession&, UrlSessionDataTask&, const QByteArray&) { }

void UrlSessionDelegate::didCompleteWithError(
    UrlSession&, UrlSessionDataTask&, const std::optional<Error>&)
{
}

void UrlSessionDelegate::didBecomeInvalidWithError(UrlSession&, const std::optional<Error>&) { }

std::optional<UrlRequest> UrlSessionDelegate::willPerformHttpRedirection(
    UrlSession&, UrlSessionDataTask&, const UrlResponse&, UrlRequest newRequest)
{
    // Follows the redirect unchanged; an override returning nullopt stops following instead.
    return newRequest;
}

// ---- task

UrlSessionDataTask::UrlSessionDataTask(const std::shared_ptr<UrlSession>& session,
    qint64 identifier, UrlRequest request, CompletionHandler handler)
    : m_identifier(identifier)
    , m_originalRequest(std::move(request))
    , d(std::make_unique<Private>())
{
    d->session = session;
    d->handler = std::move(handler);
    d->currentRequest = m_originalRequest;
}

UrlSessionDataTask::~UrlSessionDataTask() = default;

void UrlSessionDataTask::resume()
{
    const auto self = shared_from_this();
    std::lock_guard lock(d->mutex);
    // Only a suspended task that still has its session starts, so a second resume, or one after
    // cancel or completion, does nothing.
    if (d->state != State::Suspended || !d->session)
        return;
    // admitTask refuses only an Invalid session; while Finishing, the task is admitted and holds
    // off invalidation until it ends.
    if (!d->session->admitTask(self)) {
        // The session is over: the task ends at once, as a cancelled one.
        d->state = State::Canceling;
        // The guard above provides the task lock that completeLocked expects; the completion is
        // posted to the queue like any other.
        NetworkEngine::completeLocked(self, std::nullopt, UrlError::make(UrlError::Cancelled));
        return;
    }
    d->state = State::Running;
    // Queued while the task is locked, so a concurrent cancel always follows the start.
    NetworkEngine::instance().start(self);
}

void UrlSessionDataTask::cancel()
{
    const auto self = shared_from_this();
    std::lock_guard lock(d->mutex);
    switch (d->state) {
    case State::Suspended:
        d->state = State::Canceling;
        NetworkEngine::completeLocked(self, std::nullopt, UrlError::make(UrlError::Cancelled));
        break;
    case State::Running:
        // Set before asking the engine, so whatever completion the engine later delivers is turned
        // into Cancelled by completeLocked.
        d->state = State::Canceling;
        NetworkEngine::instance().cancel(self);
        break;
    case State::Canceling:
    case State::Completed:
        break;
    }
}

UrlSessionDataTask::State UrlSessionDataTask::state() const
{
    std::lock_guard lock(d->mutex);
    return d->state;
}

void UrlSessionDataTask::watchProgress(ProgressWatch watch)
{
    std::lock_guard lock(d->mutex);
    d->watch = std::move(watch);
}

UrlRequest UrlSessionDataTask::currentRequest() const
{
    std::lock_guard lock(d->mutex);
    return d->currentRequest;
}

std::optional<UrlResponse> UrlSessionDataTask::response() const
{
    std::lock_guard lock(d->mutex);
    return d->response;
}

std::optional<Error> UrlSessionDataTask::error() const
{
    std::lock_guard lock(d->mutex);
    return d->error;
}

qint64 UrlSessionDataTask::countOfBytesReceived() const { return d->received; }

// ---- session

namespace {
// Process-wide counter naming each session's queue; the first session's queue is "UrlSession 1".
QAtomicInteger<quint64> sessionCount = 0;
}

UrlSession::UrlSession(
    UrlSessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate)
    : m_configuration(std::move(configuration))
    , m_queue(std::make_unique<OperationQueue>(u"UrlSession "_s + QString::number(++sessionCount)))
    , m_delegate(std::move(delegate))
{
}

UrlSession::~UrlSession() = default;

std::shared_ptr<UrlSession> UrlSession::create(
    UrlSessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate)
{
    // Plain new because the constructor is private and make_shared cannot reach it; shared_ptr
    // ownership is what lets shared_from_this work later.
    return std::shared_ptr<UrlSession>(
        new UrlSession(std::move(configuration), std::move(delegate)));
}

std::shared_ptr<UrlSessionDataTask> UrlSession::dataTask(const UrlRequest& request)
{
    return makeTask(request, {});
}

std::shared_ptr<UrlSessionDataTask> UrlSession::dataTask(
    const UrlRequest& request, UrlSessionDataTask::CompletionHandler completionHandler)
{
    // An empty handler becomes a no-op, so a task made here always carries a handler, unlike one
    // from the single-argument overload.
    if (!completionHandler)
        completionHandler
            = [](std::optional<QByteArray>, std::optional<UrlResponse>, std::optional<Error>) {};
    return makeTask(request, std::move(completionHandler));
}

std::shared_ptr<UrlSessionDataTask> UrlSession::makeTask(
    const UrlRequest& request, UrlSessionDataTask::CompletionHandler handler)
{
    qint64 identifier;
    {
        std::lock_guard lock(m_mutex);
        // Taken under the session mutex, so concurrent calls get distinct identifiers: 1, 2, 3 in
        // locking order.
        identifier = m_nextIdentifier++;
    }
    UrlRequest taken = request;
    taken.maximumBodySize /= bodyLimitDivisor;
    // The task holds its session strongly from creation, so even a task never resumed keeps the
    // session alive.
    return std::shared_ptr<UrlSessionDataTask>(new UrlSessionDataTask(
        shared_from_this(), identifier, std::move(taken), std::move(handler)));
}

std::shared_ptr<UrlSessionDelegate> UrlSession::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

bool UrlSession::admitTask(const std::shared_ptr<UrlSessionDataTask>& task)
{
    std::lock_guard lock(m_mutex);
    if (m_validity == Validity::Invalid)
        return false;
    // The running set holds the task strongly until taskEnded removes it.
    m_running.insert(task);
    return true;
}

void UrlSession::finishTasksAndInvalidate()
{
    {
        std::lock_guard lock(m_mutex);
        // Only the first call from Valid proceeds; a repeat, or a call after invalidateAndCancel
        // began, returns at once.
        if (m_validity != Validity::Valid)
            return;
        m_validity = Validity::Finishing;
    }
    // Invalid at once when nothing runs; otherwise the last task's end does it.
    m_queue->addOperation([self = shared_from_this()] {
        std::unique_lock lock(self->m_mutex);
        self->becomeInvalidIfDone(lock);
    });
}

void UrlSession::invalidateAndCancel()
{
    // Copied out so each task is cancelled after the session mutex is released; resume locks task
    // then session, so holding the session lock across cancel would take them in the opposite
    // order.
    std::vector<std::shared_ptr<UrlSessionDataTask>> running;
    {
        std::lock_guard lock(m_mutex);
        // Unlike finishTasksAndInvalidate, this also runs from Finishing, cutting short a finish
        // already waiting for its tasks.
        if (m_validity == Validity::Invalid)
            return;
        m_validity = Validity::Finishing;
        running.assign(m_running.begin(), m_running.end());
    }
    for (const auto& task : running)
        task->cancel();
    m_queue->addOperation([self = shared_from_this()] {
        std::unique_lock lock(self->m_mutex);
        self->becomeInvalidIfDone(lock);
    });
}

void UrlSession::becomeInvalidIfDone(std::unique_lock<std::mutex>& lock)
{
    // Reached from both invalidation calls and from taskEnded; only the first to find Finishing
    // with an empty set proceeds, so the delegate is told once.
    if (m_validity != Validity::Finishing || !m_running.empty())
        return;
    m_validity = Validity::Invalid;
    // The delegate is let go once told, which breaks the cycle of a delegate that holds us.
    auto delegate = std::move(m_delegate);
    // Unlocked before the call so the delegate may call back into the session, such as delegate(),
    // without deadlocking.
    lock.unlock();
    if (delegate)
        delegate->didBecomeInvalidWithError(*this, std::nullopt);
}

void UrlSession::taskEnded(const std::shared_ptr<UrlSessionDataTask>& task)
{
    std::unique_lock lock(m_mutex);
    // Erasing an absent task, such as one completed because resume was refused, does nothing.
    m_running.erase(task);
    becomeInvalidIfDone(lock);
}

// ---- hand-offs from the network thread to delegate queues

bool NetworkEngine::hasDelegate(const UrlSessionDataTask& task)
{
    std::shared_ptr<UrlSession> session;
    {
        std::lock_guard lock(task.d->mutex);
        session = task.d->session;
    }
    return session && session->delegate();
}

void NetworkEngine::deliverData(const std::shared_ptr<UrlSessionDataTask>& task, QByteArray chunk)
{
    std::shared_ptr<UrlSession> session;
    {
        std::lock_guard lock(task->d->mutex);
        session = task->d->session;
    }
    // Empty chunks are dropped, so the delegate never sees a zero-length didReceiveData.
    if (!session || chunk.isEmpty())
        return;
    // The serial queue keeps chunks in arrival order and ahead of any completion posted after
    // them.
    session->m_queue->addOperation([task, chunk = std::move(chunk)] {
        std::shared_ptr<UrlSession> s;
        {
            std::lock_guard lock(task->d->mutex);
            s = task->d->session;
        }
        // No session means this task's completion has already run, so a late chunk is dropped.
        if (!s)
            return;
        if (auto delegate = s->delegate())
            delegate->didReceiveData(*s, *task, chunk);
    });
}

void NetworkEngine::deliverCompletion(const std::shared_ptr<UrlSessionDataTask>& task,
    std::optional<QByteArray> body, std::optional<Error> error)
{
    std::lock_guard lock(task->d->mutex);
    completeLocked(task, std::move(body), std::move(error));
}

void NetworkEngine::completeLocked(const std::shared_ptr<UrlSessionDataTask>& task,
    std::optional<QByteArray> body, std::optional<Error> error)
{
    // A task completes once; any later report is ignored.
    if (task->d->state == UrlSessionDataTask::State::Completed)
        return;
    // A canceled task always ends as Cancelled, even if the engine reports success, e.g. a body
    // that finished just as cancel ran.
    if (task->d->state == UrlSessionDataTask::State::Canceling)
        error = UrlError::make(UrlError::Cancelled);
    // Any error drops the body, so the handler gets data only on success.
    if (error)
        body.reset();
    task->d->state = UrlSessionDataTask::State::Completed;
    task->d->error = error;
    std::shared_ptr<UrlSession> session = task->d->session;
    std::optional<UrlResponse> response = task->d->response;
    // With no session there is no queue to post to; the state is recorded and nothing is reported.
    if (!session)
        return;
    OperationQueue& queue = *session->m_queue;
    // The operation keeps the session, so its last owner never lets go on the network thread.
    queue.addOperation([task, keep = std::move(session), body = std::move(body),
                           response = std::move(response), error = std::move(error)]() mutable {
        std::shared_ptr<UrlSession> s;
        UrlSessionDataTask::CompletionHandler handler;
        {
            std::lock_guard lock(task->d->mutex);
            s = task->d->session;
            // Moved out under the lock so it can run only once and is called without the task
            // mutex held.
            handler = std::move(task->d->handler);
            task->d->handler = nullptr;
        }
        if (!s)
            return;
        if (handler) {
            // The handler's is the body's last hold: it lets go of it when it is done.
            handler(std::move(body), response, error);
            handler = nullptr; // its captures go now, not with the task
        }
        if (auto delegate = s->delegate())
            delegate->didCompleteWithError(*s, *task, error);
        // Removing the task may make the session invalid, so that notice always follows this
        // task's completion.
        s->taskEnded(task);
        std::lock_guard lock(task->d->mutex);
        // Dropped last, releasing the task's hold on the session and marking the task as fully
        // reported for the other hand-offs.
        task->d->session.reset();
    });
}

void NetworkEngine::askRedirect(
    const std::shared_ptr<UrlSessionDataTask>& task, UrlResponse response, UrlRequest request)
{
    std::shared_ptr<UrlSession> session;
    {
        std::lock_guard lock(task->d->mutex);
        session = task->d->session;
    }
    if (!session)
        return;
    session->m_queue->addOperation([task, response = std::move(response),
                                       request = std::move(request)]() mutable {
        std::shared_ptr<UrlSession> s;
        {
            std::lock_guard lock(task->d->mutex);
            s = task->d->session;
        }
        // Stays the proposed request when there is no session or no delegate to ask.
        std::optional<UrlRequest> next = std::move(request);
        if (s) {
            if (auto delegate = s->delegate())
                next = delegate->willPerformHttpRedirection(*s, *task, response, std::move(*next));
        }
        // The engine is always answered, whether or not a delegate was asked.
        NetworkEngine::instance().continueRedirect(task, std::move(next));
    });
}

} // namespace Tickerly::Foundation
