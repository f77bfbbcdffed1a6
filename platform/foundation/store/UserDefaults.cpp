/*
 * Builds every read and write of a UserDefaults handle on the Connection it holds, got from
 * connectionFor, on which replayAtOpen is called at construction. Reads borrow the store's reading
 * connection, copy the stored bytes out and decode them; every typed getter goes through value()
 * and coerces what it returns. Writes encode each value to CBOR first, so a value that is no
 * property-list value fails before anything is handed on. The change then goes to the Connection
 * with WhenBusy::Keep for set, setValues and changeOrKeep, and WhenBusy::Fail for update and
 * keepAside.
 */
#include "platform/foundation/store/UserDefaults.h"

#include "platform/foundation/serialization/Cbor_p.h"
#include "platform/foundation/serialization/PropertyListCoding_p.h"
#include "platform/foundation/store/UserDefaultsConnection_p.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tickerly::Foundation {

using namespace Qt::Literals::StringLiterals;

namespace {

qint64 saturated(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

UserDefaults::UserDefaults(const QString& suiteName)
    : d(connectionFor(suiteName))
{
    // Copies made by the defaulted copy constructor share the Connection without calling this
    // again.
    d->replayAtOpen();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::suiteName() const { return d->database().suiteName(); }

bool UserDefaults::isPersistent() const { return d->database().isPersistent(); }

bool UserDefaults::isReadOnly() const { return d->database().isReadOnly(); }

QVariant UserDefaults::value(const QString& key) const
{
    // Data (a stored list runs to megabytes) is copied once, straight out of the store, rather
    // than copied whole and then decoded into a second copy.
    std::optional<std::pair<bool, QByteArray>> bytes;
    {
        // Both start empty and are handed to readConnection; leaving this block destroys them, so
        // whatever they hold is released before any decoding starts.
        std::unique_lock<std::recursive_timed_mutex> writerLock;
        std::unique_lock<std::mutex> readerLock;
        bytes = StoreDatabase::withStored(
            d->database().readConnection(writerLock, readerLock), key, [](QByteArrayView stored) {
                // A value stored as a single CBOR byte string is data: only its content is copied
                // out, flagged true, and returned without decoding. Anything else is copied whole
                // for decodeValue.
                if (const auto content = Cbor::oneByteString(stored))
                    return std::pair(true, content->toByteArray());
                return std::pair(false, stored.toByteArray());
            });
    }
    // Nothing stored for the key gives an invalid QVariant, as do bytes that decodeValue rejects.
    if (!bytes)
        return {};
    if (bytes->first)
        return QVariant(std::move(bytes->second));
    return decodeValue(bytes->second).value_or(QVariant());
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        // Uses the shortest form that reads back as the same double, so 0.1 gives "0.1" rather
        // than 0.10000000000000001. Data, dates, arrays and dictionaries give nothing.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return v.toBool() ? u"1"_s : u"0"_s;
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    return v.toDateTime();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

qint64 UserDefaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
        return saturated(v.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        // Text is tried as an integer first, then as a floating number: " 42 " gives 42, "3.9"
        // gives 3, "1e3" gives 1000 and "abc" gives 0.
        const qint64 i = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return i;
        const double f = v.toString().trimmed().toDouble(&ok);
        return ok ? saturated(f) : 0;
    }
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::LongLong:
        return double(v.toLongLong());
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double f = v.toString().trimmed().toDouble(&ok);
        return ok ? f : 0.0;
    }
    default:
        return 0.0;
    }
}

bool UserDefaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        // NaN compares unequal to 0.0, so it is excluded explicitly and reads as false.
        return v.toDouble() != 0.0 && !std::isnan(v.toDouble());
    case QMetaType::QString: {
        // Case and surrounding whitespace are ignored: " YES " is true, while "on" or "2" is
        // false.
        const QString s = v.toString().trimmed().toLower();
        return s == u"true"_s || s == u"yes"_s || s == u"1"_s;
    }
    default:
        return false;
    }
}

namespace {

// Has three outcomes: nothing when the value is no property-list value, an empty inner optional
// for an invalid QVariant (a removal), and otherwise the value's CBOR bytes.
std::optional<std::optional<QByteArray>> encoded(const QString& key, const QVariant& value)
{
    if (!value.isValid())
        return std::optional<QByteArray>();
    auto item = toItem(value, 0);
    if (!item) {
        qCWarning(lcUserDefaults) << "not a property-list value for" << key
                                  << value.metaType().name();
        return std::nullopt;
    }
    return std::optional<QByteArray>(Cbor::encode(*item));
}

} // namespace

UserDefaults::Outcome UserDefaults::set(const QString& key, const QVariant& value)
{
    // A one-entry map takes the same path, so set() follows every rule of setValues().
    return setValues({ { key, value } });
}

UserDefaults::Outcome UserDefaults::remove(const QString& key) { return set(key, QVariant()); }

UserDefaults::Outcome UserDefaults::setValues(const QVariantMap& values)
{
    return setValues(values, {});
}

QByteArray UserDefaults::startData(qsizetype size)
{
    QByteArray bytes;
    // Reserves room for the longest CBOR head (one initial byte and an eight-byte length) plus the
    // payload; a negative size is taken as 0.
    bytes.reserve(9 + std::max<qsizetype>(size, 0));
    Cbor::appendHead(bytes, Cbor::Major::Bytes, quint64(std::max<qsizetype>(size, 0)));
    return bytes;
}

UserDefaults::Outcome UserDefaults::setValues(
    const QVariantMap& values, std::vector<std::pair<QString, QByteArray>> data)
{
    Connection::Values plain;
    // Every value is encoded before anything is handed on, so one bad value fails the whole call
    // with nothing written.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        auto bytes = encoded(it.key(), it.value());
        if (!bytes)
            return Outcome::Failed;
        plain.rows.emplace_back(it.key(), std::move(*bytes));
    }
    for (auto& [key, bytes] : data) {
        // Anything else would be stored as bytes no reader takes for the data meant.
        if (!Cbor::isOneByteString(bytes)) {
            qCWarning(lcUserDefaults)
                << "data for" << key << "does not hold the length it began with";
            return Outcome::Failed;
        }
        plain.rows.emplace_back(key, std::move(bytes));
        // Any data row marks the whole change as not journalled, its plain rows included.
        plain.journalled = false;
    }
    return d->change({ .kind = std::move(plain) }, Connection::WhenBusy::Keep);
}

bool UserDefaults::update(const QString& key, const Updater& fn)
{
    // Never kept: `fn` may use what the caller holds only during the call.
    return d->change({ .head = { .key = key }, .kind = Update { .update = std::cref(fn) } },
               Connection::WhenBusy::Fail)
        == Outcome::Done;
}

UserDefaults::Outcome UserDefaults::changeOrKeep(
    const QString& key, Edit edit, std::function<void(bool)> done, Replay replay)
{
    // Only a whole value is encoded here, into a one-row Values change, and an encoding failure
    // returns Failed; the three update kinds are moved on as they are.
    std::optional<Connection::Kind> kind = visitKinds(
        edit,
        [&](const WholeValue& w) -> std::optional<Connection::Kind> {
            auto bytes = encoded(key, w.value);
            if (!bytes)
                return std::nullopt;
            return Connection::Values { .rows = { { key, std::move(*bytes) } } };
        },
        [](Update& u) -> std::optional<Connection::Kind> { return std::move(u); },
        [](ItemUpdate& u) -> std::optional<Connection::Kind> { return std::move(u); },
        [](FormUpdate& u) -> std::optional<Connection::Kind> { return std::move(u); });
    if (!kind)
        return Outcome::Failed;
    // done and replay travel with the change, and WhenBusy::Keep lets it be kept when the lock
    // stays taken.
    return d->change({ .head = { .key = key, .done = std::move(done) },
                         .kind = std::move(*kind),
                         .replay = std::move(replay) },
        Connection::WhenBusy::Keep);
}

UserDefaults::Outcome UserDefaults::updateOrKeep(
    const QString& key, Updater fn, std::function<void(bool)> done, Replay replay)
{
    return changeOrKeep(
        key, Update { .update = std::move(fn) }, std::move(done), std::move(replay));
}

UserDefaults::Outcome UserDefaults::updateOrKeep(const QString& key,
    std::shared_ptr<const Form> form, FormUpdater fn, std::function<void(bool)> done, Replay replay)
{
    return changeOrKeep(key, FormUpdate { .form = std::move(form), .update = std::move(fn) },
        std::move(done), std::move(replay));
}

bool UserDefaults::retryKeptChanges(std::chrono::milliseconds wait)
{
    // QDeadlineTimer takes milliseconds, so the default wait of 0 gives a deadline that has
    // already expired.
    return d->retryKept(QDeadlineTimer(wait.count()));
}

int UserDefaults::keptChanges() const { return d->keptCount(); }

std::vector<QByteArray> UserDefaults::keptAside(const QString& key) const
{
    std::unique_lock<std::recursive_timed_mutex> writerLock;
    std::unique_lock<std::mutex> readerLock;
    sqlite3* db = d->database().readConnection(writerLock, readerLock);
    std::vector<QByteArray> values;
    sqlite3_stmt* stmt = nullptr;
    // Having no reading connection, or a failed prepare, gives an empty list, the same as no
    // values kept.
    if (!db
        || sqlite3_prepare_v2(
               db, "SELECT value FROM kept_aside WHERE key = ?1 ORDER BY rowid", -1, &stmt, nullptr)
            != SQLITE_OK)
        return values;
    const QByteArray k = key.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the key, so k need not outlive the binding.
    sqlite3_bind_text(stmt, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    // Rows come in rowid order; a step ending in an error stops the loop and returns what was read
    // so far.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        values.emplace_back(
            static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
    sqlite3_finalize(stmt);
    return values;
}

bool UserDefaults::keepAside(const QString& key, const QByteArray& value)
{
    // Inside an update's function this joins its transaction.
    const auto aside = [&](StoreDatabase& c) {
        return c.transaction([&] { return c.insertKeptAside(key, value); });
    };
    // The change runs with WhenBusy::Fail, so a copy aside is never kept for later, and only Done
    // counts as success.
    return d->change({ .kind = Connection::Other { .apply = aside } }, Connection::WhenBusy::Fail)
        == Outcome::Done;
}

void UserDefaults::setWriteWaitLimit(std::chrono::milliseconds limit)
{
    StoreProcess::setWriteWaitLimitMs(limit.count());
}

void UserDefaults::setMaxValueSizeForTesting(qsizetype size)
{
    // A positive size is clamped to Cbor::maxInputSize: 100 gives 100, and anything larger than
    // the decoder's bound gives that bound. A size of 0 or less restores the bound.
    StoreProcess::setStoredValueReadBound(
        size > 0 ? std::min<qint64>(size, Cbor::maxInputSize) : Cbor::maxInputSize);
}

bool UserDefaults::synchronize() { return true; }

} // namespace Tickerly::Foundation
