/*
 * Each Regex holds a compiled ICU pattern from a process-wide cache keyed by pattern text and case
 * option. Every query builds a short-lived Search that aliases the caller's text, gives the
 * matcher a time limit, narrows it to a region and runs find or lookingAt. A failure at any step
 * (bad bounds, matcher creation, region, time limit) comes back as a match with start -1, or ends
 * the list in allMatches.
 */
#include "data/text/Regex.h"

#include <QHash>
#include <QMutex>
#include <QtGlobal>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <utility>

namespace Tickerly::Data {

namespace {

// A safety net for callers' patterns that backtrack badly on hostile pages: the search gives
// up after roughly this many milliseconds of matching and reports what it found so far.
constexpr int32_t matchTimeLimit = 5000;

using PatternKey = std::pair<QString, bool>;

// The lock is held from lookup through compile and insert, so each key is compiled at most once
// even when threads race for it.
std::shared_ptr<const icu::RegexPattern> compiled(const QString& pattern, bool caseInsensitive)
{
    struct Patterns {
        QMutex mutex;
        QHash<PatternKey, std::shared_ptr<const icu::RegexPattern>> byKey;
    };
    // Never destroyed: a worker may still match while the process ends.
    static auto& compiledPatterns = *new Patterns;

    QMutexLocker lock(&compiledPatterns.mutex);
    const PatternKey key { pattern, caseInsensitive };
    auto& patterns = compiledPatterns.byKey;
    if (const auto it = patterns.constFind(key); it != patterns.constEnd())
        return *it;

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    const icu::UnicodeString source(
        reinterpret_cast<const UChar*>(pattern.utf16()), static_cast<int32_t>(pattern.size()));
    std::shared_ptr<const icu::RegexPattern> result(icu::RegexPattern::compile(
        source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    // qFatal ends the process, so a pattern that fails to compile is never cached.
    if (U_FAILURE(status) || !result)
        qFatal("Regular expression does not compile: %s (%s)", qUtf8Printable(pattern),
            u_errorName(status));
    patterns.insert(key, result);
    return result;
}

// One search over a text: the text is aliased, never copied, and must outlive the search.
class Search {
public:
    // The aliasing constructor shares the view's UTF-16 buffer read-only, so the view must stay
    // valid for the whole search.
    Search(const icu::RegexPattern& pattern, QStringView text)
        : m_text(
            false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()))
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(pattern.matcher(m_text, status));
        // A null matcher makes every later call report no match instead of crashing.
        if (U_FAILURE(status))
            m_matcher.reset();
        if (m_matcher) {
            m_matcher->setTimeLimit(matchTimeLimit, status);
        }
    }

    bool setRegion(qsizetype from, qsizetype to)
    {
        if (!m_matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        m_matcher->region(from, to, status);
        return U_SUCCESS(status);
    }

    // The next match, or nothing when there is none or the search failed (time or stack limit).
    bool find()
    {
        if (!m_matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        // Running out of time can stop find with a failure status, so a true result counts only
        // when the status is still a success.
        return m_matcher->find(status) && U_SUCCESS(status);
    }

    bool lookingAt()
    {
        if (!m_matcher)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        return m_matcher->lookingAt(status) && U_SUCCESS(status);
    }

    // Called only after a successful find or lookingAt, when m_matcher is known to be non-null.
    Regex::Match match() const
    {
        UErrorCode status = U_ZERO_ERROR;
        Regex::Match result { m_matcher->start(status), m_matcher->end(status) };
        if (U_FAILURE(status))
            return { -1, -1 };
        return result;
    }

private:
    // m_text is declared before m_matcher, so it is built first and destroyed last, outliving the
    // matcher that refers to it.
    icu::UnicodeString m_text;
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

} // namespace

Regex::Regex(const QString& pattern, Qt::CaseSensitivity cs)
    : m_pattern(compiled(pattern, cs == Qt::CaseInsensitive))
{
}

Regex::Match Regex::firstMatch(QStringView text, qsizetype from, qsizetype to) const
{
    // An out-of-range end means the text's end: with to = -1 on a 10-unit text, the region is
    // [from, 10).
    if (to < 0 || to > text.size())
        to = text.size();
    if (from < 0 || from > to)
        return { -1, -1 };
    Search search(*m_pattern, text);
    if (!search.setRegion(from, to) || !search.find())
        return { -1, -1 };
    return search.match();
}

Regex::Match Regex::matchAt(QStringView text, qsizetype from, qsizetype to) const
{
    if (to < 0 || to > text.size())
        to = text.size();
    if (from < 0 || from > to)
        return { -1, -1 };
    Search search(*m_pattern, text);
    // lookingAt anchors the match at the region's start, which is `from`, while the region's end
    // bounds how far it may reach.
    if (!search.setRegion(from, to) || !search.lookingAt())
        return { -1, -1 };
    return search.match();
}

QList<Regex::Match> Regex::allMatches(QStringView text) const
{
    QList<Match> matches;
    Search search(*m_pattern, text);
    while (search.find()) {
        const Match m = search.match();
        // A failed position read ends the list rather than adding a -1 match.
        if (m.start < 0)
            break;
        matches.append(m);
    }
    return matches;
}

} // namespace Tickerly::Data
