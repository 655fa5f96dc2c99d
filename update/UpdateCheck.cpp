#include "update/UpdateCheck.h"

#include "editor/SiteAddress.h"

#include <atomic>
#include <memory>
#include <optional>

#if JUCE_WINDOWS
 #include <shlobj.h>
 #include <windows.h>
#elif JUCE_LINUX || JUCE_BSD
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace brm::rel
{
namespace
{
constexpr const char* kFolderName = "Brenmoor Studio";
constexpr const char* kVersionsCacheName = "rv.dat";
constexpr const char* kFetchStampName = "rs.dat";

#if KETTLEBURN_UPDATE_CHECK
/** Writes the whole text next to the target and renames it over the target, so a crash never
    leaves a half-written cache file behind. */
bool replaceFileWithText(const juce::File& target, const juce::String& text)
{
    juce::TemporaryFile temporary(target);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (! out.openedOk() || ! out.writeText(text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

/** Every line feed not already preceded by a carriage return becomes CR LF. */
juce::String withCrLfLineEnds(const juce::String& text)
{
    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8() + 64);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n' && previous != '\r')
            result << '\r';
        result << juce::String::charToString(c);
        previous = c;
    }
    return result;
}
#endif
} // namespace

#if KETTLEBURN_UPDATE_CHECK
/** Downloads the versions list once per start; one per process. */
class FetchThread : public juce::Thread
{
public:
    FetchThread() : juce::Thread("brm-c") {}
    ~FetchThread() override { stop(); }

    /** Asks the download to end, breaks off a connection in progress, and waits for the thread. */
    bool stop()
    {
        signalThreadShouldExit();
        {
            const juce::ScopedLock lock(streamLock);
            if (activeStream != nullptr)
                activeStream->cancel();
        }
        return stopThread(kStopTimeoutMs);
    }

    void run() override;

private:
    /** The body when the server answered 200 with at most kMaxBodyBytes, else nothing. */
    std::optional<juce::String> download();
    bool readCapped(juce::InputStream& in, juce::MemoryBlock& body);

    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
};
#endif

namespace
{
/** The process-wide update state: lives from the first use to JUCE's shutdown of the library. */
class UpdateState : public juce::DeletedAtShutdown
{
public:
    UpdateState() = default;
    ~UpdateState() override
    {
        stopFetchThread();
        clearSingletonInstance();
    }

    bool stopFetchThread()
    {
#if KETTLEBURN_UPDATE_CHECK
        return fetchThread == nullptr || fetchThread->stop();
#else
        return true;
#endif
    }

    bool isFetchRunning() const
    {
#if KETTLEBURN_UPDATE_CHECK
        return fetchThread != nullptr && fetchThread->isThreadRunning();
#else
        return false;
#endif
    }

    std::atomic<bool> updateAvailable { false };
    juce::CriticalSection updateLock;
    juce::String updateUrl;
    juce::int64 rvFileTime = 0;
    double lastFetchStart = 0.0;
    bool hasFetched = false;
    Seams seams;
#if KETTLEBURN_UPDATE_CHECK
    std::unique_ptr<FetchThread> fetchThread;
#endif

    JUCE_DECLARE_SINGLETON(UpdateState, false)
};

JUCE_IMPLEMENT_SINGLETON(UpdateState)

UpdateState& state() { return *UpdateState::getInstance(); }

#if KETTLEBURN_UPDATE_CHECK
double millisecondCounter()
{
    const auto& counter = state().seams.millisecondCounter;
    return counter ? counter() : juce::Time::getMillisecondCounterHiRes();
}

int connectionTimeoutMs()
{
    const int seam = state().seams.connectionTimeoutMs;
    return seam > 0 ? seam : kConnectionTimeoutMs;
}
#endif

juce::File applicationDataFolder()
{
#if JUCE_WINDOWS
    WCHAR path[MAX_PATH + 256] = {};
    if (SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE))
        return juce::File(juce::String(path));
#endif
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}

/** var::isObject() is also true for arrays; the versions list must be a real object. */
bool isJsonObject(const juce::var& value) { return value.getDynamicObject() != nullptr; }

bool isReleaseVersionText(const juce::String& version)
{
    return version.containsOnly("0123456789.") && version.containsAnyOf("123456789");
}

#if KETTLEBURN_UPDATE_CHECK
/** Reads rv.dat again when its modification time moved: a download by any instance or process,
    or an edit by hand. */
void pickUpVersionsCache(UpdateState& s)
{
    const auto file = versionsCacheFile();
    if (! file.existsAsFile())
        return;
    const auto modified = file.getLastModificationTime().toMilliseconds();
    if (modified == s.rvFileTime)
        return;
    s.rvFileTime = modified;
    parseVersionsText(file.loadFileAsString());
}

/** A fetch started by any process less than 24 hours ago; a stamp in the future does not count. */
bool fetchStampIsRecent(juce::int64 nowMs)
{
    const auto file = fetchStampFile();
    if (! file.existsAsFile())
        return false;
    const auto stampMs = file.loadFileAsString().trim().getLargeIntValue();
    return stampMs > 0 && nowMs >= stampMs && nowMs - stampMs < kStampValidMs;
}

/** The one-hour guard between fetches of this process. The counter counts from system start and
    lastFetchStart from 0, so without the exemption of the first fetch no process would fetch in
    the first hour after boot; the 24-hour stamp in rs.dat still holds it back. */
bool fetchedWithinTheHour(const UpdateState& s)
{
    return s.hasFetched && millisecondCounter() - s.lastFetchStart < kFetchGuardMs;
}

void startFetch(UpdateState& s, juce::int64 nowMs)
{
    s.lastFetchStart = millisecondCounter();
    s.hasFetched = true;
    userFolder().createDirectory();
    replaceFileWithText(fetchStampFile(), juce::String(nowMs));
    if (s.fetchThread == nullptr)
        s.fetchThread = std::make_unique<FetchThread>();
    s.fetchThread->startThread();
}
#endif
} // namespace

int compareVersions(const juce::String& a, const juce::String& b)
{
    juce::StringArray partsA, partsB;
    partsA.addTokens(a.trim(), ".", "");
    partsB.addTokens(b.trim(), ".", "");
    const int count = juce::jmax(partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i)
    {
        const auto va = i < partsA.size() ? partsA[i].getLargeIntValue() : 0;
        const auto vb = i < partsB.size() ? partsB[i].getLargeIntValue() : 0;
        if (va != vb)
            return va < vb ? -1 : 1;
    }
    return 0;
}

void parseVersionsText(const juce::String& text)
{
    const auto document = juce::JSON::parse(text);
    const auto entry = isJsonObject(document) ? document.getProperty(kProductKey, {}) : juce::var();
    const auto version = entry.getProperty("version", {}).toString();
    auto url = entry.getProperty("url", {}).toString().trim();
    if (! url.startsWith(siteRoot()))
        url = siteRoot();

    const bool newer = isReleaseVersionText(version) && compareVersions(version, kThisVersion) > 0;

    auto& s = state();
    {
        const juce::ScopedLock lock(s.updateLock);
        s.updateUrl = url;
    }
    s.updateAvailable = newer;
}

void pollUpdateCheck()
{
#if KETTLEBURN_UPDATE_CHECK
    auto& s = state();
    pickUpVersionsCache(s);
    if (s.isFetchRunning() || fetchedWithinTheHour(s))
        return;
    const auto nowMs = juce::Time::currentTimeMillis();
    if (fetchStampIsRecent(nowMs))
        return;
    startFetch(s, nowMs);
#endif
}

bool isUpdateAvailable() noexcept
{
#if KETTLEBURN_UPDATE_CHECK
    return state().updateAvailable.load();
#else
    return false;
#endif
}

juce::String updatePageUrl()
{
    auto& s = state();
    juce::String url;
    {
        const juce::ScopedLock lock(s.updateLock);
        url = s.updateUrl;
    }
    return url.isEmpty() ? siteRoot() : url;
}

juce::String versionsListUrl()
{
    const auto& seam = state().seams.versionsListUrl;
    return seam.isNotEmpty() ? seam : siteRoot() + "versions.json";
}

juce::File userFolder()
{
    const auto& seam = state().seams.userFolder;
    return seam != juce::File() ? seam : applicationDataFolder().getChildFile(kFolderName);
}

juce::File versionsCacheFile() { return userFolder().getChildFile(kVersionsCacheName); }
juce::File fetchStampFile() { return userFolder().getChildFile(kFetchStampName); }

void openInBrowser(const juce::String& url)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE hands a URL to /bin/sh; the address comes from the network, so it goes to xdg-open as
    // a plain argument instead. The middle process exits at once so no zombie is left behind.
    juce::File opener;
    juce::StringArray searchPath;
    searchPath.addTokens(juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin"), ":", "");
    for (const auto& folder : searchPath)
        if (const juce::File candidate(folder + "/xdg-open"); folder.startsWithChar('/') && candidate.existsAsFile())
        {
            opener = candidate;
            break;
        }
    if (opener == juce::File())
        return;

    const auto path = opener.getFullPathName().toStdString();
    const auto address = url.toStdString();
    char* const argv[] = { const_cast<char*>(path.c_str()), const_cast<char*>(address.c_str()), nullptr };
    const pid_t child = fork();
    if (child == 0)
    {
        if (fork() == 0)
        {
            setsid();
            execv(argv[0], argv);
        }
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
#else
    juce::URL(url).launchInDefaultBrowser();
#endif
}

void openUpdatePage(const juce::String& url)
{
    const auto& seam = state().seams.launchBrowser;
    if (seam)
        seam(url);
    else
        openInBrowser(url);
}

#if KETTLEBURN_UPDATE_CHECK
void FetchThread::run()
{
    const auto body = download();
    if (! body.has_value() || threadShouldExit() || ! isJsonObject(juce::JSON::parse(*body)))
        return;
    userFolder().createDirectory();
    if (replaceFileWithText(versionsCacheFile(), withCrLfLineEnds(*body)))
        parseVersionsText(*body);
}

std::optional<juce::String> FetchThread::download()
{
    juce::WebInputStream stream(juce::URL(versionsListUrl()), false);
    stream.withConnectionTimeout(connectionTimeoutMs()).withNumRedirectsToFollow(kMaxRedirects);
    {
        const juce::ScopedLock lock(streamLock);
        if (threadShouldExit())
            return std::nullopt;
        activeStream = &stream;
    }
    juce::MemoryBlock body;
    const bool complete = stream.connect(nullptr) && stream.getStatusCode() == 200 && readCapped(stream, body)
                          && ! stream.isError();
    {
        const juce::ScopedLock lock(streamLock);
        activeStream = nullptr;
    }
    if (! complete)
        return std::nullopt;
    return juce::String::fromUTF8(static_cast<const char*>(body.getData()), static_cast<int>(body.getSize()));
}

bool FetchThread::readCapped(juce::InputStream& in, juce::MemoryBlock& body)
{
    if (in.getTotalLength() > kMaxBodyBytes)
        return false;
    char buffer[8192];
    while (! threadShouldExit())
    {
        const int n = in.read(buffer, static_cast<int>(sizeof(buffer)));
        if (n <= 0)
            return in.isExhausted();
        if (body.getSize() + static_cast<size_t>(n) > static_cast<size_t>(kMaxBodyBytes))
            return false;
        body.append(buffer, static_cast<size_t>(n));
    }
    return false;
}
#endif

PollTimerShare::PollTimerShare() = default;
PollTimerShare::~PollTimerShare() = default;

namespace
{
std::atomic<int> pollTimerCount { 0 };
}

/** The shared 10-minute poll. */
struct PollTimerShare::Timer : public juce::Timer
{
    Timer()
    {
        ++pollTimerCount;
#if KETTLEBURN_UPDATE_CHECK
        startTimer(kPollIntervalMs);
#endif
    }
    ~Timer() override
    {
        stopTimer();
        --pollTimerCount;
    }
    void timerCallback() override { pollUpdateCheck(); }
};

int PollTimerShare::liveTimers() noexcept { return pollTimerCount.load(); }

namespace testing
{
void reset(const Seams& seams)
{
    auto& s = state();
    s.stopFetchThread();
    s.seams = seams;
    s.rvFileTime = 0;
    s.lastFetchStart = 0.0;
    s.hasFetched = false;
    {
        const juce::ScopedLock lock(s.updateLock);
        s.updateUrl = {};
    }
    s.updateAvailable = false;
}

bool waitForFetch(int timeoutMs)
{
#if KETTLEBURN_UPDATE_CHECK
    auto& s = state();
    return s.fetchThread == nullptr || s.fetchThread->waitForThreadToExit(timeoutMs);
#else
    juce::ignoreUnused(timeoutMs);
    return true;
#endif
}

bool isFetchRunning() { return state().isFetchRunning(); }

bool stopFetchThread() { return state().stopFetchThread(); }
} // namespace testing
} // namespace brm::rel
