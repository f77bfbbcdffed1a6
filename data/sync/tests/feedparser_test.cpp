/*
 * Tests the feed parser against expected output and against a plain reading of its own. dump()
 * renders any parse, whether a FeedParser, one fed piece by piece through push() and finish(), or
 * ReferenceFeedParser, as one field a line, and most tests compare two such renderings.
 * ReferenceFeedParser rebuilds the feed from XmlParser's start, text and end events, so the fast
 * parser must give the same result field for field. The other tests pin single behaviours: dates,
 * how long stories live, text cleaning and cutting, telling feeds from other documents, hostile
 * XML, scripts in bodies, undecodable bytes and input that arrives in pieces.
 */
#include "data/text/DateParser.h"
#include "data/sync/FeedParser.h"
#include "data/text/HTMLEntities.h"
#include "data/text/StringExtensions.h"
#include "testsupport/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>

#include <thread>

using namespace Tickerly;
using namespace Tickerly::Foundation;
using namespace Tickerly::Data;
using namespace Tickerly::TestSupport;

using namespace Qt::Literals::StringLiterals;

namespace {

// Each call makes a new Source. A parse given nullptr instead still reads the feed's own details
// but makes no stories.
std::shared_ptr<Source> feedSource()
{
    return std::make_shared<Source>(u"Feed"_s, u"http://feed.example/rss"_s);
}

// Backslashes are doubled before the other escapes are added, so a real backslash followed by "n"
// stays distinct from a newline. For example, "a\nb" shows as "a\\nb" in quotes. Quoting keeps an
// empty string, shown as "", apart from nothing, shown as (none).
QString shown(const std::optional<QString>& text)
{
    if (!text)
        return u"(none)"_s;
    QString s = *text;
    s.replace(u'\\', u"\\\\"_s)
        .replace(u'\n', u"\\n"_s)
        .replace(u'\r', u"\\r"_s)
        .replace(u'\t', u"\\t"_s);
    return u'"' + s + u'"';
}

QString shown(const std::optional<Url>& url) { return url ? url->absoluteString() : u"(none)"_s; }

// Everything a parse found, one field a line.
template <typename Feed> QString dump(const Feed& feed)
{
    // Written as a template so that FeedParser and ReferenceFeedParser, which share the members
    // read here, render the same way. One field a line lets a failed comparison point at the field
    // that differs.
    QStringList lines { u"feed: "_s + (feed.isFeed() ? u"yes"_s : u"no"_s),
        u"title: "_s + shown(feed.title), u"link: "_s + shown(feed.link),
        u"imageURL: "_s + shown(feed.imageURL),
        u"stories: "_s + QString::number(feed.stories.size()) };
    for (const auto& story : feed.stories) {
        // Dates are printed in UTC, so two dates of the same instant in different zones print
        // alike. The timeSpec check in ReadsEveryFeedExactlyAsThePlainReadingDoes covers that
        // difference.
        lines << u"--"_s << u"headline: "_s + shown(story->headline())
              << u"body: "_s + shown(story->body()) << u"link: "_s + shown(story->link())
              << u"date: "_s
                + (story->date() ? story->date()->toUTC().toString(Qt::ISODate) : u"(none)"_s)
              << u"imageLink: "_s + shown(story->imageLink());
    }
    return lines.join(u'\n') + u'\n';
}

// dump() of `document` read as it arrives, in pieces of `size` bytes.
QString dumpArriving(const QByteArray& document, qsizetype size)
{
    // The last piece is whatever is left. A 20-byte document in pieces of 7 is pushed as 7, 7 and
    // 6 bytes. An empty document is never pushed, only finished. finish() must come after the last
    // push and before the fields are read.
    FeedParser arriving(feedSource());
    for (qsizetype at = 0; at < document.size(); at += size)
        arriving.push(QByteArrayView(document).sliced(at, std::min(size, document.size() - at)));
    arriving.finish();
    return dump(arriving);
}

// Relative to the source tree; sourcePath resolves it.
const QString goldenFolder = u"data/sync/tests/data/feeds"_s;

std::vector<std::string> goldenFeeds()
{
    std::vector<std::string> names;
    const QDir dir(TestSupport::sourcePath(goldenFolder));
    for (const QString& name : dir.entryList({ u"*.xml"_s }, QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

// The plain reading the feed parser must match field for field: every event as text, every date
// through the patterns, every body segmented whole before it is cut.
class ReferenceFeedParser : private XmlParserDelegate {
public:
    // Parses at once, inside the constructor. The parse result is ignored, so whatever was read
    // before an XML error stays in the fields.
    ReferenceFeedParser(const QByteArray& data, std::shared_ptr<Source> source)
        : m_source(std::move(source))
    {
        XmlParser parser(data);
        parser.setDelegate(this);
        (void)parser.parse();
    }
    bool isFeed() const { return m_isFeed; }
    std::optional<QString> title;
    std::optional<Url> imageURL;
    std::optional<Url> link;
    QList<std::shared_ptr<NewsStory>> stories;

private:
    // Cuts the same way the text test cuts: by characterCount, keeping the first
    // descriptionMaxLength of them.
    static QString cut(const QString& fixed)
    {
        const qsizetype max = FeedParser::descriptionMaxLength;
        return characterCount(fixed) > max ? stringWithSubstringToIndex(fixed, max) : fixed;
    }
    // Compares the whole stack of open elements. A title nested deeper, such as one inside an item
    // inside an item, matches no path.
    bool isPath(const QStringList& path) const { return stack == path; }
    // An item of RSS 2, an entry of Atom or an item of RDF. In didEndElement this is asked twice.
    // Before the pop it is true while an item itself ends. After the pop it is true when the ended
    // element was a direct child of an item.
    bool isItemPath() const
    {
        return isPath({ u"rss"_s, u"channel"_s, u"item"_s }) || isPath({ u"feed"_s, u"entry"_s })
            || isPath({ u"rdf:RDF"_s, u"item"_s });
    }
    // Only the root element decides whether the document is a feed. text is cleared at every start
    // tag and not restored at the matching end. In "<title>a<b>x</b>c</title>" the title therefore
    // ends holding "xc", and the real parser must match that.
    void didStartElement(const QString& name, const XmlAttributes& attributes) override
    {
        if (stack.isEmpty())
            m_isFeed = name == u"rss"_s || name == u"feed"_s || name == u"rdf:RDF"_s;
        stack.append(name);
        text.reset();
        imageLink.reset();
        for (const auto& [key, value] : attributes) {
            if (value.contains(u"http://"_s, Qt::CaseInsensitive)) {
                if (auto image = getImageLink(value.trimmed()))
                    imageLink = image;
            }
            // A link's href fills the feed's link only at feed/link. Any other link element with
            // an href fills the story's link.
            if (name == u"link"_s && key == u"href"_s) {
                if (auto url = Url::fromString(value))
                    (isPath({ u"feed"_s, u"link"_s }) ? link : storyLink) = url;
            }
        }
    }
    // Text may come in several chunks for one element, so each chunk is appended to what is
    // already there.
    void foundCharacters(const QString& chunk) override { text = text.value_or(QString()) + chunk; }
    // The story is made before the pop, while the stack still ends with the item. The channel's
    // title, link and image checks also see the full path including the ended element.
    void didEndElement(const QString& name) override
    {
        if (isItemPath() && m_source) {
            // updated dates the story only when there is no date or the date fails to parse. So an
            // unreadable "published" with a valid "updated" gets the updated date.
            std::optional<QDateTime> parsed
                = date ? DateParser().parseDateWithPatterns(*date) : std::nullopt;
            if (!parsed && updated)
                parsed = DateParser().parseDateWithPatterns(*updated);
            auto story = std::make_shared<NewsStory>(headline, body, storyLink, parsed, m_source);
            // A picture found in an attribute wins. Otherwise the picture is looked for in the
            // body after its encodings are fixed and its scripts are removed.
            if (imageLink)
                story->setImageLink(imageLink);
            else if (body)
                story->setImageLink(getImageLink(markupOutsideScripts(fixHTMLEncodings(*body))));
            stories.append(story);
            // Every per-story field is cleared so the next item starts empty. The two-entry case
            // in DatesEveryStoryByItsOwnDateElement checks this.
            headline.reset();
            body.reset();
            storyLink.reset();
            date.reset();
            updated.reset();
            imageLink.reset();
        }
        // The feed's title is the raw text, untrimmed and unfixed. rss2.xml gives "\n  Example
        // News  ".
        if (isPath({ u"rss"_s, u"channel"_s, u"title"_s }) || isPath({ u"feed"_s, u"title"_s })
            || isPath({ u"rdf:RDF"_s, u"channel"_s, u"title"_s }))
            title = text;
        // Both links are kept only when their trimmed text parses as a Url, so text that does not
        // parse leaves an earlier value in place.
        if (text && isPath({ u"rss"_s, u"channel"_s, u"link"_s })
            && Url::fromString(text->trimmed()))
            link = Url::fromString(text->trimmed());
        if (text && isPath({ u"rss"_s, u"channel"_s, u"image"_s, u"url"_s })
            && Url::fromString(text->trimmed()))
            imageURL = Url::fromString(text->trimmed());
        // Guarded so an end event with no open element cannot pop an empty stack.
        if (!stack.isEmpty())
            stack.removeLast();
        // Empty text never overwrites a field. An empty <updated></updated> leaves the story
        // undated.
        if (!text || text->isEmpty() || !isItemPath())
            return;
        // A later title, link or body element in the same item replaces the earlier one.
        if (name == u"title"_s)
            headline = FeedParser::fixText(*text);
        else if (name == u"link"_s && Url::fromString(text->trimmed()))
            storyLink = Url::fromString(text->trimmed());
        else if (name == u"content"_s || name == u"description"_s) {
            body = cut(FeedParser::fixText(markupOutsideScripts(*text)));
        } else if (name == u"pubDate"_s || name == u"dc:date"_s || name == u"published"_s)
            date = text->trimmed();
        else if (name == u"updated"_s && stack.first() == u"feed"_s)
            updated = text->trimmed();
    }

    // A null source means no stories are made, matching FeedParser.
    std::shared_ptr<Source> m_source;
    bool m_isFeed = false;
    // Names of the open elements, root first.
    QStringList stack;
    // text belongs to the element being read. The others are the pending story's fields, cleared
    // each time a story is made.
    std::optional<QString> text, headline, body, date, updated;
    std::optional<Url> storyLink, imageLink;
};

// Parameterised by the file name of one golden feed.
class FeedParserGolden : public ::testing::TestWithParam<std::string> { };

} // namespace

// Each x.xml beside x.xml.expected; TICKERLY_UPDATE_GOLDEN=1 rewrites the expected files.
TEST_P(FeedParserGolden, ReadsTheDocumentAsExpected)
{
    const QString path
        = TestSupport::sourcePath(goldenFolder + u'/' + QString::fromStdString(GetParam()));
    const FeedParser feed(TestSupport::readFile(path), feedSource());
    const QString actual = dump(feed);
    // In update mode the expected file is rewritten and nothing is compared, so such a run passes
    // whenever the write succeeds.
    if (qEnvironmentVariableIsSet("TICKERLY_UPDATE_GOLDEN")) {
        QFile out(path + u".expected"_s);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(actual.toUtf8());
        return;
    }
    EXPECT_EQ(actual, QString::fromUtf8(TestSupport::readFile(path + u".expected"_s)));
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, FeedParserGolden, ::testing::ValuesIn(goldenFeeds()), [](const auto& param) {
        // Test names may hold only letters, digits and underscores. The name is taken up to the
        // first dot: "rss2.xml" gives "rss2", and "my-feed.xml" gives "my_feed".
        std::string name = param.param.substr(0, param.param.find('.'));
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(FeedParser, ReadsFeedDetailsButMakesNoStoriesWithoutASource)
{
    // With no source the feed's own details are still read, but no stories are made.
    const FeedParser feed(
        TestSupport::readFile(TestSupport::sourcePath(goldenFolder + u"/rss2.xml"_s)), nullptr);
    EXPECT_TRUE(feed.isFeed());
    EXPECT_EQ(feed.title, u"\n  Example News  "_s);
    EXPECT_EQ(shown(feed.link), u"http://news.example/"_s);
    EXPECT_EQ(shown(feed.imageURL), u"http://news.example/logo.png"_s);
    EXPECT_TRUE(feed.stories.isEmpty());
}

// An Atom entry without a readable "published" is dated by its own "updated"; other formats and
// the feed's own "updated" date nothing.
TEST(FeedParser, DatesEveryStoryByItsOwnDateElement)
{
    // The root's own updated, 2030, must never date an entry. An offset is converted to UTC, so
    // 03:04:05+01:00 is expected as 02:04:05Z.
    const QByteArray published = "<published>2021-03-04T05:06:07Z</published>";
    const QByteArray updated = "<updated>2022-01-02T03:04:05+01:00</updated>";
    const auto atom = [](const QByteArray& entry) {
        return "<feed xmlns=\"http://www.w3.org/2005/Atom\"><updated>2030-01-01T00:00:00Z</updated>"
               "<entry><title>t</title>"
            + entry + "</entry></feed>";
    };
    struct Case {
        const char* name;
        QByteArray document;
        const char* date;
    };
    const Case cases[] = {
        { "atom, published only", atom(published), "2021-03-04T05:06:07Z" },
        { "atom, updated only", atom(updated), "2022-01-02T02:04:05Z" },
        { "atom, published then updated", atom(published + updated), "2021-03-04T05:06:07Z" },
        { "atom, updated then published", atom(updated + published), "2021-03-04T05:06:07Z" },
        { "atom, neither (the feed's own updated is not the entry's)", atom("<id>x</id>"),
            nullptr },
        { "atom, unreadable published", atom("<published>soon</published>" + updated),
            "2022-01-02T02:04:05Z" },
        { "atom, empty updated", atom("<updated></updated>"), nullptr },
        { "atom, updated inside another child",
            atom("<author><updated>2022-01-02T03:04:05Z</updated></author>"), nullptr },
        { "rss, pubDate",
            "<rss><channel><item><pubDate>Tue, 10 Jun 2003 04:00:00 "
            "GMT</pubDate></item></channel></rss>",
            "2003-06-10T04:00:00Z" },
        { "rss, updated is not read", "<rss><channel><item>" + updated + "</item></channel></rss>",
            nullptr },
        { "rdf, dc:date", "<rdf:RDF><item><dc:date>2002-09-05T00:00:01Z</dc:date></item></rdf:RDF>",
            "2002-09-05T00:00:01Z" },
        { "rdf, updated is not read", "<rdf:RDF><item>" + updated + "</item></rdf:RDF>", nullptr },
    };
    for (const Case& c : cases) {
        // Names the failing case in the output.
        SCOPED_TRACE(c.name);
        const FeedParser feed(c.document, feedSource());
        ASSERT_EQ(feed.stories.size(), 1);
        const auto& date = feed.stories.first()->date();
        EXPECT_EQ(date ? date->toUTC().toString(Qt::ISODate) : u"(none)"_s,
            c.date ? QString::fromUtf8(c.date) : u"(none)"_s);
    }

    // Two entries: the fields of the first are not the second's.
    const FeedParser two(atom(updated + "</entry><entry>"), feedSource());
    ASSERT_EQ(two.stories.size(), 2);
    EXPECT_TRUE(two.stories[0]->date());
    EXPECT_FALSE(two.stories[1]->date());
}

// A feed's stories share memory that goes only with the last of them, whichever thread lets it
// go, and long after their parser is gone.
TEST(FeedParser, StoriesOutliveTheirParserAndEachOther)
{
    QByteArray document = "<rss><channel>";
    for (int i = 0; i < 600; ++i)
        document += "<item><title>Story " + QByteArray::number(i)
            + "</title><link>http://a.example/" + QByteArray::number(i) + "</link></item>";
    document += "</channel></rss>";
    auto source = std::make_shared<Source>(u"A"_s, u"http://a.example/feed"_s);
    QList<std::shared_ptr<NewsStory>> kept;
    QList<std::shared_ptr<NewsStory>> elsewhere;
    {
        FeedParser feed(document, source);
        ASSERT_EQ(feed.stories.size(), 600);
        for (qsizetype i = 0; i < feed.stories.size(); ++i)
            (i % 7 == 3 ? kept : elsewhere).append(feed.stories[i]);
    }
    // The other thread reads and then drops its copies while the main thread still holds its own.
    // The kept stories must stay whole after that.
    std::thread([list = std::move(elsewhere)]() mutable {
        for (const auto& story : list)
            ASSERT_TRUE(story->headline().has_value());
        list.clear();
    }).join();
    for (const auto& story : kept) {
        // "Story " is six characters, so mid(6) is the number. "Story 10" gives 10.
        const qsizetype i = story->headline()->mid(6).toLongLong();
        EXPECT_EQ(i % 7, 3);
        EXPECT_EQ(story->link()->absoluteString(), u"http://a.example/"_s + QString::number(i));
        EXPECT_EQ(story->source(), source);
    }
}

TEST(FeedParser, CleansTextLikeAStoryShowsIt)
{
    // Tags are stripped, outer white space trimmed and entities decoded. &nbsp; becomes U+00A0 and
    // is not trimmed. The second argument caps the length.
    EXPECT_EQ(FeedParser::fixText(u"Hello <b>world</b>"_s), u"Hello world"_s);
    EXPECT_EQ(FeedParser::fixText(u" \t a &lt;b&gt; c\n "_s), u"a <b> c"_s);
    EXPECT_EQ(FeedParser::fixText(u"&nbsp;x"_s), u"\u00a0x"_s);
    EXPECT_EQ(FeedParser::fixText(u"\r\nkeep\r"_s), u"\rkeep\r"_s);
    EXPECT_EQ(FeedParser::fixText(QString(150, u'a'), 100), QString(100, u'a'));
    EXPECT_EQ(FeedParser::fixText(u"<<>>"_s), u">"_s);

    // Cut in characters, whatever the clusters look like.
    const QStringList pieces { u"a"_s, u"e\u0301"_s, u"\U0001F1E9\U0001F1EA"_s,
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s, u"\u0915\u094D\u0937"_s, u"\r\n"_s,
        QString(40, u'\u0301'), u"\U0001F1E9"_s };
    // The pieces are picked deterministically with index (seed * 7 + i * (seed % 5 + 1)) % 8. Seed
    // 0 walks through the pieces in order. Each text has 30 + seed pieces. For every cap, cutting
    // inside fixText must equal fixing the whole text and then cutting it.
    for (int seed = 0; seed < 200; ++seed) {
        QString text;
        for (int i = 0; i < 30 + seed; ++i)
            text += pieces[(seed * 7 + i * (seed % 5 + 1)) % pieces.size()];
        const QString fixed = FeedParser::fixText(text);
        for (const qsizetype max : { 0, 1, 5, 100 }) {
            const QString expected
                = characterCount(fixed) > max ? stringWithSubstringToIndex(fixed, max) : fixed;
            EXPECT_EQ(FeedParser::fixText(text, max), expected) << seed << ' ' << max;
        }
    }
}

TEST(FeedParser, CutsLongBodiesFromTheirStartAsFromTheWholeText)
{
    // Long bodies are read from their start only as far as the cut needs: pieces that straddle
    // where a start ends (tags, entities, spaces at either side, clusters, bytes that are no
    // UTF-8) must not change what a story keeps.
    const QList<QByteArray> pieces { "word ", "word ", "word ", "word ", "word\xC3\xA9 ", "<p>",
        "</p>\n", "<img src=\"http://a.example/x.jpg\" alt=\"a > b\">",
        "<div style=\"" + QByteArray(300, 'x') + "\">", "<", ">", "&amp;", "&#8217;", "&", ";",
        "&nbsp;", " ", "\t", "\xC2\xA0", "\xE2\x80\x83", "\n", "\r\n", "\xC3\xA9", "e\xCC\x81",
        "\xF0\x9F\x98\x80", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", QByteArray(700, ' '),
        "<!-- " + QByteArray(900, '-') + " -->", "\xFF", "\x80", "\xE2\x82" };
    // A fixed seed makes every round reproducible. Odd rounds aim for 2000 to 31999 bytes, even
    // rounds for 100 to 1999.
    QRandomGenerator random(17);
    for (int round = 0; round < 400; ++round) {
        QByteArray body;
        const qsizetype size
            = round % 2 ? 2000 + random.bounded(30000) : 100 + random.bounded(1900);
        // Some bodies hide their text behind kilobytes of markup.
        if (round % 4 == 0)
            body += QByteArray(random.bounded(6000), ' ') + "<span>";
        // When the leading spaces already pass the target size, the body is only spaces and the
        // span tag.
        while (body.size() < size)
            body += pieces[random.bounded(int(pieces.size()))];
        for (const qsizetype max : { 0, 1, 100, 250 }) {
            // Reading from the raw bytes must give exactly what reading the decoded string gives,
            // for every cap.
            ASSERT_EQ(FeedParser::fixText(QByteArrayView(body), max),
                FeedParser::fixText(QString::fromUtf8(body), max))
                << round << ' ' << max;
        }
    }
}

TEST(FeedParser, TellsFeedsFromOtherDocuments)
{
    // An empty body, HTML and JSON: none has rss, feed or rdf:RDF as its root.
    for (const QByteArray& notFeed : { QByteArray(), QByteArray("<html><body>Portal</body></html>"),
             QByteArray("{\"json\":1}") }) {
        const FeedParser feed(notFeed, feedSource());
        EXPECT_FALSE(feed.isFeed());
        EXPECT_TRUE(feed.stories.isEmpty());
    }
    EXPECT_TRUE(FeedParser("<rss version=\"2.0\"><channel/></rss>", feedSource()).isFeed());
    EXPECT_TRUE(FeedParser("<feed xmlns=\"http://www.w3.org/2005/Atom\"/>", feedSource()).isFeed());
}

TEST(FeedParser, EndsHostileDocumentsQuicklyWithoutReadingLocalFiles)
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(u"secret.txt"_s));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRET");
    secret.close();
    // An external entity points at a temporary file. Neither the feed title nor any headline may
    // contain that file's text.
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file://"
        + secret.fileName().toUtf8()
        + "\">]><rss><channel><title>&x;</title><item><title>&x;</title></item></channel></rss>";
    const FeedParser xxe(external, feedSource());
    EXPECT_FALSE(xxe.title.value_or(QString()).contains(u"TOPSECRET"_s));
    for (const auto& story : xxe.stories)
        EXPECT_FALSE(story->headline()->contains(u"TOPSECRET"_s));

    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY l0 \"ha\">";
    // Each level holds ten references to the one before. l0 is 2 characters, so l11 would expand
    // to 2 * 10^11. Every headline must stay below ten million characters.
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \""
            + QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><rss><channel><item><title>&l11;</title></item><item><title>after</title></item></"
              "channel></rss>";
    const FeedParser bomb(laughs, feedSource());
    for (const auto& story : bomb.stories)
        EXPECT_LT(story->headline()->size(), 10'000'000);

    // 50 MB in one text: past the parser's size limit, it ends in an error, keeping what came
    // before.
    QByteArray huge = "<rss><channel><item><title>before</title></item><item><description>";
    huge += QByteArray(50 * 1024 * 1024, 'x');
    huge += "</description></item></channel></rss>";
    const FeedParser big(huge, feedSource());
    ASSERT_GE(big.stories.size(), 1);
    EXPECT_EQ(big.stories.first()->headline(), u"before"_s);
}

// Every field of every story, over the real-world feeds, our golden feeds and bodies whose cut
// falls among long clusters, is what the plain reading gives.
// A description's scripts and styles are no part of what it shows: an address one of them builds
// is no picture of the story, while the text around them still gives one.
TEST(FeedParser, FindsAStorysPictureOutsideScriptsStylesAndComments)
{
    // The description is wrapped in a one-item RSS feed. If the parse gives other than one story,
    // the result is "no story". Each script case appears both inside CDATA and as escaped markup.
    const auto pictureOf = [](const QByteArray& description) {
        const FeedParser feed("<rss><channel><item><title>t</title><description>" + description
                + "</description></item></channel></rss>",
            feedSource());
        return feed.stories.size() == 1 ? shown(feed.stories.first()->imageLink()) : u"no story"_s;
    };
    const QString none = shown(std::optional<Url>());
    EXPECT_EQ(pictureOf("<![CDATA[<script>new Image().src=\"http://track.test/script.png\""
                        "</script><img src=\"body.png\">]]>"),
        none);
    EXPECT_EQ(pictureOf("&lt;script&gt;new Image().src=\"http://track.test/script.png\""
                        "&lt;/script&gt;&lt;img src=\"body.png\"&gt;"),
        none);
    EXPECT_EQ(pictureOf("<![CDATA[<style>p { background: url(\"http://s.test/bg.png\") }</style>"
                        "<SCRIPT type=\"text/javascript\">x = 'http://s.test/x.gif'</SCRIPT>"
                        "see http://ok.test/p.jpg]]>"),
        u"http://ok.test/p.jpg"_s);
    EXPECT_EQ(pictureOf("<![CDATA[<!-- http://c.test/a.png > --> shown http://ok.test/q.png]]>"),
        u"http://ok.test/q.png"_s);
    // An unclosed script hides the rest.
    EXPECT_EQ(pictureOf("<![CDATA[<script>var u = \"http://track.test/open.jpg\";]]>"), none);
    EXPECT_EQ(pictureOf("photo http://ok.test/plain.jpg"), u"http://ok.test/plain.jpg"_s);
}

// A browser shows nothing of a script, a style or a comment, and neither does a story's body.
TEST(FeedParser, ShowsNothingOfScriptsStylesAndCommentsInABody)
{
    // Same wrapping as pictureOf; a story with no body gives "none".
    const auto bodyOf = [](const QByteArray& description) {
        const FeedParser feed("<rss><channel><item><title>t</title><description>" + description
                + "</description></item></channel></rss>",
            feedSource());
        return feed.stories.size() == 1 ? feed.stories.first()->body().value_or(u"none"_s)
                                        : u"no story"_s;
    };
    EXPECT_EQ(bodyOf("<![CDATA[<script>var x = 1;</script><p>Real text</p>"
                     "<style>p{color:red}</style>]]>"),
        u"Real text"_s);
    EXPECT_EQ(bodyOf("&lt;SCRIPT type=\"text/javascript\"&gt;track()&lt;/SCRIPT&gt;Shown"
                     "&lt;!-- hidden --&gt;"),
        u"Shown"_s);
    // Past the cut: what a script holds takes none of the body's hundred characters.
    EXPECT_EQ(bodyOf("<![CDATA[<script>" + QByteArray(300, 'x') + "</script>" + QByteArray(150, 'y')
                  + "]]>"),
        QString(FeedParser::descriptionMaxLength, u'y'));
    // An unclosed script hides the rest; an escaped one shows as the text it is.
    EXPECT_EQ(bodyOf("<![CDATA[before<script>var x = 1;]]>"), u"before"_s);
    EXPECT_EQ(bodyOf("<![CDATA[&lt;script&gt;1&lt;/script&gt;]]>"), u"<script>1</script>"_s);
}

TEST(FeedParser, ReadsEveryFeedExactlyAsThePlainReadingDoes)
{
    QList<QByteArray> documents;
    const TestSupport::FeedFiles files
        = TestSupport::feedFiles(u"FeedParser.ReadsEveryFeedExactlyAsThePlainReadingDoes"_s);
    for (const QString& path : files.all())
        documents << TestSupport::readFile(path);
    int ownStories = 0;
    int outsideStories = 0;
    // Each body has 90 + lead filler characters and then 40 copies of one cluster. Across lead 0
    // to 11 this moves where the body's cut falls among the clusters.
    const QString clusters[]
        = { u"e\u0301"_s, u"\U0001F469\u200D\U0001F4BB"_s, u"\U0001F1E9\U0001F1EA"_s,
              u"a"_s + QString(300, QChar(0x0301)), u"\r\n"_s, u"\U0001F600"_s };
    for (int lead = 0; lead < 12; ++lead) {
        for (const QString& cluster : clusters) {
            QString body = QString(90 + lead, u'x');
            for (int i = 0; i < 40; ++i)
                body += cluster;
            documents << (u"<rss><channel><item><description>"_s + body
                + u"</description></item></channel></rss>"_s)
                             .toUtf8();
        }
    }
    // Links, dates and headlines read from their bytes, with white space of every kind around
    // them, text outside ASCII, mixed content and text in elements a story does not keep.
    const QByteArray spaces[]
        = { "", " ", "\t\r\n", "\xC2\xA0", "\xC2\x85", "\xE2\x80\x83", "\x0B\x0C", "\xFF" };
    const QByteArray values[] = { "http://a.example/p?q=1#f", "Tue, 10 Jun 2003 04:00:00 GMT",
        "2019-02-16T07:00:00Z", "Thu, 05 Sep 2002 0:00:01 GMT", "10 Jun 2003 04:00 +0200",
        "Plain headline", "caf\xC3\xA9", "http://caf\xC3\xA9.example/",
        "a <b>bold</b> &amp;amp; move", "Tue, 10 Jun 2003 04:00:00 BST" };
    for (const QByteArray& before : spaces) {
        for (const QByteArray& after : spaces) {
            QByteArray items;
            for (const QByteArray& value : values) {
                const QByteArray text = before + value + after;
                items += "<item><title>" + text + "</title><link>" + text + "</link><pubDate>"
                    + text + "</pubDate></item>";
            }
            documents << "<rss><channel><link>" + before + values[0] + after + "</link>" + items
                    + "</channel></rss>";
        }
    }
    // Mixed content, an item nested inside an item, a child element inside pubDate, and a title
    // outside any item or channel path.
    documents
        << "<rss><channel><item><title>a<b>x</b>c</title><link>http://a.example/<i>1</i></link>"
           "<description>one<p>two</p>three<![CDATA[<img "
           "src=\"http://a.example/i.png\">]]></description>"
           "<guid>http://a.example/g</guid><item><title>inner</title></item><pubDate>Tue, 10 Jun "
           "2003 04:00:00 GMT"
           "<x/></pubDate><category>c</category></item><junk><title>t</title></junk></channel></"
           "rss>";
    for (qsizetype d = 0; d < documents.size(); ++d) {
        const QByteArray& document = documents[d];
        const FeedParser feed(document, feedSource());
        const ReferenceFeedParser reference(document, feedSource());
        EXPECT_EQ(dump(feed), dump(reference)) << document.left(300).toStdString();
        // The counting takes all() to list the own files first and then the outside ones. Indexes
        // past both are the synthetic documents, which are counted in neither total.
        if (d < files.own.size())
            ownStories += int(reference.stories.size());
        else if (d < files.own.size() + files.outside.size())
            outsideStories += int(reference.stories.size());
        // dump() prints dates in UTC. This also checks that each date is the same instant with the
        // same time spec as the reference's.
        for (qsizetype i = 0; i < std::min(feed.stories.size(), reference.stories.size()); ++i) {
            const auto date = feed.stories[i]->date();
            const auto expected = reference.stories[i]->date();
            EXPECT_EQ(date, expected);
            EXPECT_EQ(date ? date->timeSpec() : Qt::LocalTime,
                expected ? expected->timeSpec() : Qt::LocalTime);
        }
    }
    // The files must really have been read, not found empty.
    std::cout << ownStories << " stories of the project's own feeds and " << outsideStories
              << " of the outside corpus\n";
    EXPECT_GE(ownStories, 30);
    // The outside corpus may be missing. The minimum applies only when it has files.
    if (!files.outside.isEmpty()) {
        EXPECT_GE(outsideStories, 500);
    }
}

// Real-world feeds, read in place: none may crash or hang the parser.
TEST(FeedParser, ReadsEveryCorpusFeedWithoutFailing)
{
    const TestSupport::FeedFiles feeds
        = TestSupport::feedFiles(u"FeedParser.ReadsEveryCorpusFeedWithoutFailing"_s);
    int files = 0;
    for (const QString& path : feeds.all()) {
        // Each file is read twice, with a source and without one.
        const FeedParser withSource(TestSupport::readFile(path), feedSource());
        const FeedParser without(TestSupport::readFile(path), nullptr);
        EXPECT_TRUE(without.stories.isEmpty()) << path.toStdString();
        for (const auto& story : withSource.stories)
            EXPECT_LE(story->body()->size(), 2 * FeedParser::descriptionMaxLength)
                << path.toStdString();
        ++files;
    }
    EXPECT_GT(files, 0);
}

// A feed with bytes its declared encoding cannot read ends there, read whole or in pieces of any
// size: a root start tag they cut makes no feed, and the stories before them are kept.
TEST(FeedParser, EndsAtBytesTheDeclaredEncodingCannotReadWholeOrInPieces)
{
    const QByteArray utf7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>";
    const QByteArray items
        = "<item><link>http://x/1</link></item>\x81<item><link>http://x/2</link>";
    // Each case is a document, whether it should count as a feed, and how many stories it should
    // keep.
    const QList<std::tuple<QByteArray, bool, qsizetype>> documents {
        { utf7 + "<rss\xb0<channel><title>t</title></channel></rss>", false, 0 },
        { utf7 + "<rss" + QByteArray(2, '\0') + "<channel/></rss>", false, 0 },
        { utf7
                + "<rss><channel><item><link>http://x/1</link></item>\xb0<item></item></channel></"
                  "rss>",
            true, 1 },
        { "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel>" + items
                + "</item></channel></rss>",
            true, 1 },
        // The switch to a converter that reads ahead fails on them, soon after the declaration.
        { "<?xml version=\"1.0\" encoding=\"UT-F7\"?><rss><channel><title>t</title>" + items
                + "</item></channel></rss>",
            false, 0 },
    };
    for (const auto& [document, isFeed, stories] : documents) {
        const FeedParser whole(document, feedSource());
        EXPECT_EQ(whole.isFeed(), isFeed) << document.toStdString();
        EXPECT_EQ(whole.stories.size(), stories) << document.toStdString();
        // Read in pieces of every size, each document must render exactly as when read whole.
        for (const qsizetype size : { 1, 3, 7, 64 })
            EXPECT_EQ(dumpArriving(document, size), dump(whole))
                << size << ": " << document.toStdString();
    }
}

// A feed read as it arrives, whatever its pieces, is read as the whole document is.
TEST(FeedParser, ReadsAFeedArrivingInPiecesAsItReadsItWhole)
{
    const TestSupport::FeedFiles files
        = TestSupport::feedFiles(u"FeedParser.ReadsAFeedArrivingInPiecesAsItReadsItWhole"_s);
    int stories = 0;
    for (const QString& path : files.all()) {
        const QByteArray document = TestSupport::readFile(path);
        const FeedParser whole(document, feedSource());
        // Single bytes, odd 7-byte pieces and 16 KiB pieces. Each must match the whole reading.
        for (const qsizetype size : { 1, 7, 16 * 1024 })
            EXPECT_EQ(dumpArriving(document, size), dump(whole))
                << size << ": " << path.toStdString();
        stories += int(whole.stories.size());
    }
    // Guards against the corpus being read as empty.
    EXPECT_GT(stories, 30);
}
