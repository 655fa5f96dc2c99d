/*
 * Drives the update check from outside: a test sets the server's answer, the files in a scratch
 * folder and a fake millisecond counter, polls, and then looks at the files, the badge state and
 * the number of requests. The fixture installs these through rel::Seams before each test and puts
 * the quiet seams back afterwards, because the checker's state belongs to the whole process.
 * Version comparison and list parsing are tested directly, without a download. With
 * KETTLEBURN_UPDATE_CHECK off, one test remains, which expects polling to do nothing.
 */
#include "LoopbackServer.h"
#include "UpdateTestSupport.h"

#include "editor/SiteAddress.h"
#include "plugin/KettleburnProcessor.h"
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>

#include <memory>

namespace brm
{
#if KETTLEBURN_UPDATE_CHECK
using update_test::LoopbackServer;

namespace
{
// Builds a list whose "other" entry has version 9.9, so code that read the wrong entry would show
// the badge in the cases that expect none. The url member is left out when empty.
juce::String versionsList(const juce::String& version, const juce::String& url = {})
{
    juce::String member = "\"version\": \"" + version + "\"";
    if (url.isNotEmpty())
        member << ", \"url\": \"" << url << "\"";
    return "{\n  \"other\": {\"version\": \"9.9\"},\n  \"kettleburn\": {" + member + "}\n}\n";
}

/** A fresh per-user folder and a loopback server whose answers each test sets. */
class UpdateFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        // A unique name: the plain and the checking builds run these tests at the same time,
        // and two processes picking the same free name race on creating it.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kettleburn-update-" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
        rel::Seams seams;
        seams.versionsListUrl = juce::String(server.url("/versions.json"));
        seams.connectionTimeoutMs = 1000; // rounded up to whole seconds by the stream
        seams.userFolder = folder;
        seams.launchBrowser = [this](const juce::String& url) { opened.add(url); };
        // Time for the hour guard comes from counterMs, so a test jumps ahead by adding to it. The
        // stamp in rs.dat is compared with the real clock instead.
        seams.millisecondCounter = [this] { return counterMs; };
        rel::testing::reset(seams);
    }

    void TearDown() override
    {
        // A fetch waiting on a hanging answer is let go first so that its thread can stop. The
        // quiet seams then replace the lambdas that capture this fixture, and only after that is
        // the folder removed.
        server.releaseHangs();
        EXPECT_TRUE(rel::testing::stopFetchThread());
        update_test::installQuietSeams();
        folder.deleteRecursively();
    }

    // rv.dat holds the downloaded list; rs.dat holds the time of the last fetch as decimal
    // milliseconds since the epoch.
    juce::File rv() const { return folder.getChildFile("rv.dat"); }
    juce::File rs() const { return folder.getChildFile("rs.dat"); }

    /** Polls and lets a download it starts run to its end. */
    void pollAndWait()
    {
        // Tests also call this where no download may start, so waitForFetch has to return true
        // when nothing is running.
        rel::pollUpdateCheck();
        ASSERT_TRUE(rel::testing::waitForFetch(20000));
    }

    bool waitForRequests(int count)
    {
        // Gives up after 500 waits of 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && server.requestCount() < count; ++i)
            juce::Thread::sleep(10);
        return server.requestCount() >= count;
    }

    // Called on the server's connection threads without a lock, so set it only while no fetch is
    // running. The Response fields are status, body, location, sendLength and hang, in that order.
    std::function<LoopbackServer::Response(const std::string&)> respond = [](const std::string&) {
        return LoopbackServer::Response { 404, "", "", true, false };
    };
    // Must stay declared after respond: members are destroyed in reverse order, so the server
    // joins its threads while the function they call still exists.
    LoopbackServer server { [this](const std::string& path) { return respond(path); } };
    juce::File folder;
    juce::StringArray opened;
    double counterMs = 5000.0;
};
} // namespace

TEST(UpdateVersions, CompareNumericallyPartByPart)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // The result must be exactly 1, 0 or -1. Parts compare as numbers, so 1.10.0 is above 1.9.9
    // although it sorts lower as text, and missing trailing parts count as 0, so 1.2 equals 1.2.0.
    const Case cases[] = {
        { "1.10.0", "1.9.9", 1 },  { "1.9.9", "1.10.0", -1 }, { "1.2", "1.2.0", 0 },
        { " 1.3 ", "1.3.0.0", 0 }, { "1.2.1", "1.2.0", 1 },   { "1..2", "1.0.2", 0 }, // empty parts count as 0
        { "2", "1.99.99", 1 },     { "0.0", "1.2.0", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rel::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, ParseDecidesTheBadgeAndThePage)
{
    const auto root = brm::siteRoot();
    struct Case
    {
        juce::String text;
        bool available;
        juce::String page;
    };
    // The rows hold only for a running version from 1.2.0 up to but not including 1.2.1, so they
    // need changing along with it. A page outside the site root falls back to the root while the
    // badge stays on. The last row swaps the root's final slash for more host name, which a prefix
    // test without that slash would accept.
    const Case cases[] = {
        { versionsList("1.2.1"), true, root },
        { versionsList("1.3"), true, root },
        { versionsList("1.10.0"), true, root },
        { versionsList("1.2"), false, root },
        { versionsList("1.2.0"), false, root },
        { versionsList("0.0"), false, root },
        { versionsList("1.1.9"), false, root },
        { versionsList("1.3-beta"), false, root },
        { versionsList(""), false, root },
        { "{\"other\": {\"version\": \"9.0\"}}", false, root },
        { "[{\"kettleburn\": {\"version\": \"9.0\"}}]", false, root },
        { "\"1.3\"", false, root },
        { "not json at all", false, root },
        { versionsList("1.3", root + "download/kettleburn"), true, root + "download/kettleburn" },
        { versionsList("1.3", "  " + root + "dl  "), true, root + "dl" },
        { versionsList("1.3", "https://elsewhere.example/kettleburn"), true, root },
        { versionsList("1.3", root.dropLastCharacters(1) + ".evil.example/"), true, root },
    };
    // Each round starts from a newer version and a page that no row expects, so a parse that left
    // either one alone would fail.
    for (const auto& c : cases)
    {
        rel::parseVersionsText(versionsList("9.0", root + "stale")); // the previous state is replaced
        rel::parseVersionsText(c.text);
        EXPECT_EQ(rel::isUpdateAvailable(), c.available) << c.text;
        EXPECT_EQ(rel::updatePageUrl(), c.page) << c.text;
    }
    update_test::installQuietSeams();
}

TEST(UpdateVersions, ListAddressIsVersionsJsonUnderTheSiteRoot)
{
    update_test::installQuietSeams();
    // Empty seams select the real address and the real user folder. Nothing may poll until the
    // quiet seams are back, or the test would contact the site.
    rel::testing::reset({});
    EXPECT_EQ(rel::versionsListUrl(), brm::siteRoot() + "versions.json");
    EXPECT_TRUE(brm::siteRoot().endsWithChar('/'));
    EXPECT_EQ(rel::userFolder().getFileName(), "Brenmoor Studio");
 #if JUCE_LINUX
    EXPECT_EQ(rel::userFolder().getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
 #endif
    update_test::installQuietSeams();
}

using UpdateFetch = UpdateFixture;

TEST_F(UpdateFetch, SuccessWritesTheCacheWithCrLfAndSetsTheState)
{
    const auto page = brm::siteRoot() + "download";
    // Mixes CRLF and bare LF on purpose: the cache must gain a CR where one is missing, without
    // doubling the one already there.
    const auto body = "{\r\n\"kettleburn\": {\"version\": \"1.3.0\",\n\"url\": \"" + page + "\"}}\n";
    respond = [&](const std::string& path) {
        return LoopbackServer::Response { path == "/versions.json" ? 200 : 404, body.toStdString(), "", true, false };
    };
    const auto before = juce::Time::currentTimeMillis();
    pollAndWait();

    ASSERT_TRUE(rv().existsAsFile());
    juce::MemoryBlock written;
    ASSERT_TRUE(rv().loadFileAsData(written));
    EXPECT_EQ(written.toString(), "{\r\n\"kettleburn\": {\"version\": \"1.3.0\",\r\n\"url\": \"" + page + "\"}}\r\n");
    EXPECT_TRUE(rel::isUpdateAvailable());
    EXPECT_EQ(rel::updatePageUrl(), page);
    // The stamp has to lie between the time before the poll and the time now, which shows that
    // this fetch wrote it.
    const auto stamp = rs().loadFileAsString().getLargeIntValue();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, juce::Time::currentTimeMillis());
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 2) << "no temporary file is left behind";
}

TEST_F(UpdateFetch, FailuresLeaveTheCacheAndTheStateAsTheyWere)
{
    const std::string goodList = versionsList("1.3.0").toStdString();
    // The padding alone is kMaxBodyBytes long, so the JSON around it takes the body over the cap.
    // The text is otherwise valid and offers a newer version, leaving size as the only reason to
    // refuse it.
    std::string overCap = "{\"kettleburn\": {\"version\": \"1.3.0\"}, \"padding\": \"";
    overCap.append(static_cast<size_t>(rel::kMaxBodyBytes), 'x');
    overCap += "\"}";

    struct Case
    {
        const char* what;
        LoopbackServer::Response answer;
    };
    // Both error statuses, the oversized bodies and the slow answer carry version 1.3.0, so
    // wrongly accepting one would change the cache and show the badge.
    const Case cases[] = {
        { "status 404", { 404, goodList, "", true, false } },
        { "status 500", { 500, goodList, "", true, false } },
        { "invalid JSON", { 200, "{\"kettleburn\": {\"version\": \"1.3.0\"", "", true, false } },
        { "a JSON array", { 200, "[1, 2, 3]", "", true, false } },
        { "over the size cap, with its length", { 200, overCap, "", true, false } },
        { "over the size cap, ended by closing", { 200, overCap, "", false, false } },
        { "a server slower than the timeout", { 200, goodList, "", true, true } },
    };
    const juce::String oldList = versionsList("1.2.0");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The explicit "\n" keeps the line ends as they are; JUCE's default would write CRLF and
        // spoil the comparison below.
        ASSERT_TRUE(rv().replaceWithText(oldList, false, false, "\n"));
        // Without a stamp the once-a-day rule can't hold the fetch back.
        rs().deleteFile();
        counterMs += rel::kFetchGuardMs; // past the one-hour guard of the previous case
        respond = [&](const std::string&) { return c.answer; };
        const int requestsBefore = server.requestCount();

        pollAndWait();

        // Proves that the server was really asked, so an unchanged cache can't simply mean that no
        // fetch began.
        EXPECT_GT(server.requestCount(), requestsBefore);
        EXPECT_EQ(rv().loadFileAsString(), oldList) << "the file is byte for byte the old one";
        EXPECT_FALSE(rel::isUpdateAvailable());
    }
}

TEST_F(UpdateFetch, FollowsUpToFiveRedirects)
{
    int hops = 0;
    respond = [&](const std::string& path) {
        // "/hop/" is five characters long, so "/hop/3" gives 3. With hops at 5, the list address
        // and hops 1 to 4 redirect and /hop/5 delivers the list, which makes five redirects; with
        // 6, the sixth must not be followed.
        const int hop = path == "/versions.json" ? 0 : std::stoi(path.substr(5));
        if (hop < hops)
            return LoopbackServer::Response { 302, "", server.url("/hop/" + std::to_string(hop + 1)), true, false };
        return LoopbackServer::Response { 200, versionsList("1.3.0").toStdString(), "", true, false };
    };
    struct Case
    {
        int hops;
        bool followed;
    };
    for (const auto c : { Case { 1, true }, Case { 5, true }, Case { 6, false } })
    {
        SCOPED_TRACE(c.hops);
        hops = c.hops;
        rv().deleteFile();
        rs().deleteFile();
        counterMs += rel::kFetchGuardMs;
        // Clears the badge left by the previous case; otherwise the refused chain of six would
        // still find it on.
        rel::parseVersionsText("{}");
        pollAndWait();
        EXPECT_EQ(rv().existsAsFile(), c.followed);
        EXPECT_EQ(rel::isUpdateAvailable(), c.followed);
    }
}

using UpdatePoll = UpdateFixture;

TEST_F(UpdatePoll, FetchStampDecidesWhetherToFetch)
{
    respond = [](const std::string&) {
        return LoopbackServer::Response { 200, versionsList("1.3").toStdString(), "", true, false };
    };
    const auto now = juce::Time::currentTimeMillis();
    struct Case
    {
        const char* what;
        juce::String stamp;
        bool fetches;
    };
    // The stamps are relative to a single reading of the clock; the one-minute margin in "almost a
    // day ago" keeps that row valid while the earlier ones run. A future stamp counts as stale, so
    // a clock that was set back doesn't stop fetching.
    const Case cases[] = {
        { "a second ago", juce::String(now - 1000), false },
        { "almost a day ago", juce::String(now - rel::kStampValidMs + 60000), false },
        { "more than a day ago", juce::String(now - rel::kStampValidMs - 1000), true },
        { "an hour in the future", juce::String(now + 3600000), true },
        { "zero", "0", true },
        { "not a number", "soon", true },
        { "missing", {}, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.stamp.isEmpty())
            rs().deleteFile();
        else
            ASSERT_TRUE(rs().replaceWithText(c.stamp));
        // Takes the hour guard out of play, so the stamp alone decides.
        counterMs += rel::kFetchGuardMs;
        const int requestsBefore = server.requestCount();
        pollAndWait();
        EXPECT_EQ(server.requestCount() - requestsBefore, c.fetches ? 1 : 0);
        if (c.fetches)
        {
            EXPECT_GE(rs().loadFileAsString().getLargeIntValue(), now);
        }
    }
}

TEST_F(UpdatePoll, FirstFetchIsExemptFromTheHourGuardButNotTheNextOne)
{
    respond = [](const std::string&) { return LoopbackServer::Response { 404, "", "", true, false }; };
    // The counter is still below kFetchGuardMs here, so treating "never fetched" as a fetch at
    // time 0 would wrongly block this poll.
    counterMs = 60000.0; // a minute after the system started
    pollAndWait();
    EXPECT_EQ(server.requestCount(), 1);

    rs().deleteFile(); // only the hour guard is left to hold the next fetch back
    // One second short of the guard. The step below reaches it exactly and must fetch, so the
    // limit is inclusive and runs from the last fetch, not from the refused poll.
    counterMs += rel::kFetchGuardMs - 1000.0;
    pollAndWait();
    EXPECT_EQ(server.requestCount(), 1);

    counterMs += 1000.0;
    pollAndWait();
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(UpdatePoll, RunningFetchIsNotStartedTwice)
{
    respond = [](const std::string&) { return LoopbackServer::Response { 200, "{}", "", true, true }; };
    rel::pollUpdateCheck();
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(rel::testing::isFetchRunning());

    // Both the stamp and the hour guard would now allow a fetch, so only the running one can
    // prevent it.
    rs().deleteFile();
    counterMs += 2 * rel::kFetchGuardMs;
    rel::pollUpdateCheck();
    // Gives a wrongly started second fetch time to reach the server before the count is checked.
    juce::Thread::sleep(200);
    EXPECT_EQ(server.requestCount(), 1);
    server.releaseHangs();
    EXPECT_TRUE(rel::testing::waitForFetch(20000));
}

TEST_F(UpdatePoll, HandEditedCacheIsPickedUpWithoutADownload)
{
    // A fresh stamp rules out a download, so any change of state must come from the file on disk.
    ASSERT_TRUE(rs().replaceWithText(juce::String(juce::Time::currentTimeMillis())));
    ASSERT_TRUE(rv().replaceWithText(versionsList("1.2.0")));
    pollAndWait();
    EXPECT_FALSE(rel::isUpdateAvailable());

    ASSERT_TRUE(rv().replaceWithText(versionsList("1.4", brm::siteRoot() + "new")));
    // Some file systems keep whole seconds; make sure the time really moved.
    rv().setLastModificationTime(rv().getLastModificationTime() + juce::RelativeTime::seconds(2));
    pollAndWait();
    EXPECT_TRUE(rel::isUpdateAvailable());
    EXPECT_EQ(rel::updatePageUrl(), brm::siteRoot() + "new");

    // An unchanged file is not parsed again: a state set elsewhere stays.
    rel::parseVersionsText("{}");
    pollAndWait();
    EXPECT_FALSE(rel::isUpdateAvailable());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(UpdatePoll, ProcessorsShareOneTimerThatGoesWithTheLast)
{
    // Needs every processor made by earlier tests to be gone already.
    ASSERT_EQ(rel::PollTimerShare::liveTimers(), 0);
    auto first = std::make_unique<KettleburnProcessor>();
    EXPECT_EQ(rel::PollTimerShare::liveTimers(), 1);
    auto second = std::make_unique<KettleburnProcessor>();
    auto third = std::make_unique<KettleburnProcessor>();
    EXPECT_EQ(rel::PollTimerShare::liveTimers(), 1);
    // The first processor goes before the second, so the timer must not depend on the one that
    // created it.
    first.reset();
    third.reset();
    EXPECT_EQ(rel::PollTimerShare::liveTimers(), 1);
    second.reset();
    EXPECT_EQ(rel::PollTimerShare::liveTimers(), 0);
    EXPECT_EQ(server.requestCount(), 0) << "constructing processors does not poll";
}

using UpdateUnload = UpdateFixture;

TEST_F(UpdateUnload, FetchThreadStopsWhileTheServerHangs)
{
    // Replaces the fixture's seams before any poll, since its one-second timeout could end the
    // fetch without the stop doing so.
    rel::Seams seams;
    seams.versionsListUrl = juce::String(server.url("/versions.json"));
    seams.userFolder = folder;
    seams.connectionTimeoutMs = 60000; // far beyond the stop timeout: only breaking off the connection helps
    rel::testing::reset(seams);
    respond = [](const std::string&) { return LoopbackServer::Response { 200, "{}", "", true, true }; };

    rel::pollUpdateCheck();
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(rel::testing::isFetchRunning());
    // The server's answer is still held back here, so the stop itself has to break off the blocked
    // connection.
    EXPECT_TRUE(rel::testing::stopFetchThread());
    EXPECT_FALSE(rel::testing::isFetchRunning());
    EXPECT_FALSE(rv().exists());
}

#else
TEST(UpdateCheckOff, NeverFetchesNorShowsTheBadge)
{
    const auto folder = update_test::quietUserFolder();
    // With no stamp and version 9.0 in the cache, a build that checks would both fetch and show
    // the badge.
    folder.getChildFile("rs.dat").deleteFile();
    folder.getChildFile("rv.dat").replaceWithText("{\"kettleburn\": {\"version\": \"9.0\"}}");
    rel::pollUpdateCheck();
    EXPECT_FALSE(rel::testing::isFetchRunning());
    EXPECT_FALSE(folder.getChildFile("rs.dat").exists());
    EXPECT_FALSE(rel::isUpdateAvailable());
    // The folder is shared by the whole test run, so the fresh stamp goes back and the 9.0 list is
    // removed.
    update_test::installQuietSeams();
}
#endif
} // namespace brm
