#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>

#ifndef KETTLEBURN_UPDATE_CHECK
 #define KETTLEBURN_UPDATE_CHECK 1
#endif

// The background check for a newer published version. Everything here is process-wide and
// shared by every plug-in instance; only the click on the badge is per instance.
namespace brm::rel
{
/** The build's own version, compared against the published one. */
inline constexpr const char* kThisVersion = "1.2.0";
/** The member of the versions list that describes this product. */
inline constexpr const char* kProductKey = "kettleburn";
inline constexpr int kPollIntervalMs = 600000;
inline constexpr double kFetchGuardMs = 3600000.0;
inline constexpr juce::int64 kStampValidMs = 86400000;
inline constexpr int kConnectionTimeoutMs = 10000;
inline constexpr int kMaxRedirects = 5;
inline constexpr int kStopTimeoutMs = 12000;
/** Far more than any versions list needs; a larger body is treated as a failed download. */
inline constexpr int kMaxBodyBytes = 1024 * 1024;

/** -1, 0 or 1 as a is older than, equal to or newer than b (dot-separated numbers, missing parts 0). */
int compareVersions(const juce::String& a, const juce::String& b);

/** Sets the update state from a versions-list text; anything unusable means "no update". */
void parseVersionsText(const juce::String& text);

/** Picks up a changed cache file and starts a download when the guards allow it (message thread). */
void pollUpdateCheck();

bool isUpdateAvailable() noexcept;
/** The page the badge opens: the list's address when it lies on our site, else the site root. */
juce::String updatePageUrl();

/** "versions.json" under the site root. */
juce::String versionsListUrl();
/** The per-user folder that holds the cache files ("Brenmoor Studio" in the application-data folder). */
juce::File userFolder();
juce::File versionsCacheFile();
juce::File fetchStampFile();

/** Opens the page in the system browser (never through a shell). */
void openInBrowser(const juce::String& url);
/** What a click on the badge opens the page with: openInBrowser, or a test's replacement. */
void openUpdatePage(const juce::String& url);

/** A processor's share of the process-wide poll timer; the first share creates it, the last destroys it. */
class PollTimerShare
{
public:
    PollTimerShare();
    ~PollTimerShare();

    /** How many poll timers the process has: 1 while any processor lives, else 0 (for tests). */
    static int liveTimers() noexcept;

private:
    struct Timer;
    juce::SharedResourcePointer<Timer> timer;

    JUCE_DECLARE_NON_COPYABLE(PollTimerShare)
};

/** Replaceable pieces for tests. Release code never changes them: no file, variable or setting does. */
struct Seams
{
    juce::String versionsListUrl;                           // empty: the site's list
    int connectionTimeoutMs = 0;                            // 0: kConnectionTimeoutMs
    juce::File userFolder;                                  // default: the per-user folder
    std::function<void(const juce::String&)> launchBrowser; // empty: openInBrowser
    std::function<double()> millisecondCounter;             // empty: the high-resolution counter
};

namespace testing
{
/** Installs seams and forgets the process's update state, as if the library had just loaded. */
void reset(const Seams& seams);
/** Waits for a running download to end; false when it is still running after timeoutMs. */
bool waitForFetch(int timeoutMs);
bool isFetchRunning();
/** Stops the download thread as library unload does; true when it stopped within the stop timeout. */
bool stopFetchThread();
} // namespace testing
} // namespace brm::rel
