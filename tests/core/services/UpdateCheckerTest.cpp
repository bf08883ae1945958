/*
 * Runs update checks without a network, a real clock or windows. A checker is built on fakes, a
 * check is started, and the test itself supplies the reply through the completion that the fetcher
 * held back. The outcome is then read from the fakes, as addresses requested, alerts shown, pages
 * opened and delayed tasks, and from the stored state. A check counts as running until its
 * completion is called, so a reply has to be given before the next check can start. Version
 * comparison and the state file are also tested on their own.
 */
#include "services/UpdateChecker.h"
#include "FakeClock.h"
#include "QueuedMainThread.h"
#include "RecordingAlerts.h"
#include "RecordingBrowser.h"
#include "services/SemVer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kFeed = "https://updates.example/version.json";
const char* const kChangelog = "https://updates.example/changelog/?app=ventrix";

// Keeps each request's completion so the test decides when and how it is answered.
struct HeldFetcher : FeedFetcher {
    // Keeps the addresses even after they are answered, so its size counts all requests made,
    // while pending holds just the open ones.
    std::vector<std::string> requested;
    std::vector<Completion> pending;

    void fetch(const std::string& address, Completion completion) override {
        requested.push_back(address);
        pending.push_back(std::move(completion));
    }
    // Answers the oldest request first and needs at least one to be pending, since front() on an
    // empty vector is undefined. The completion is taken out of the list before it runs, so one
    // that starts another fetch can add to the list without disturbing this call.
    void answer(const FeedReply& reply) {
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(reply);
    }
};

// Builds a complete feed with one product. ventrixEntry("1.2", 120) starts with {"ventrix":
// {"version": "1.2", "build": 120, so the version is a JSON string and the build a bare number.
std::string ventrixEntry(const std::string& version, int build) {
    return R"({"ventrix": {"version": ")" + version + R"(", "build": )" + std::to_string(build) +
           R"(, "download_url": "https://updates.example/Ventrix.tar.gz", "release_notes_url": )"
           R"("https://updates.example/notes", "summary": "Quieter fans."}})";
}

// A reply without a transport error and with status 200, so the body alone decides the outcome.
FeedReply ok(const std::string& body) {
    return FeedReply{std::nullopt, 200, body};
}

// Member order matters: the folder and the fakes are declared before the checker because its
// constructor uses them, and for the same reason they are destroyed after it.
struct Checker {
    TempFolder folder;
    HeldFetcher fetcher;
    RecordingAlerts alerts;
    RecordingBrowser browser;
    QueuedMainThread mainThread;
    FakeClock clock;
    // A second state object over the same folder as the checker's own, so the tests see what was
    // stored and not what the checker remembers.
    UpdateCheckState state{DataFolder(folder.file("Ventrix"))};
    UpdateChecker checker;

    explicit Checker(AppVersion current = {"1.1.0", 110})
        : checker({fetcher, alerts, browser, mainThread, clock},
                  {kFeed, kChangelog, current, UpdateCheckState(DataFolder(folder.file("Ventrix")))}) {}

    // One complete check answered with the reply.
    void check(bool userInitiated, const FeedReply& reply) {
        // The check has to issue a request right here. If it were dropped because another is
        // running, answer would take that other request, or find none.
        checker.checkForUpdates(userInitiated);
        fetcher.answer(reply);
    }
};

TEST(CompareSemVer, ComparesDottedNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing parts count as zero, so 1.2 equals 1.2.0, and parts compare as numbers, so 1.10 is
    // above 1.9. A suffix such as -beta is ignored and text without digits reads as zero. An empty
    // part is skipped: 1..2 equals 1.2, whereas reading it as 1.0.2 would make it smaller.
    const Case cases[] = {
        {"1.2", "1.1.9", 1},
        {"1.1.9", "1.2", -1},
        {"1.1.0", "1.1.0", 0},
        {"1.2", "1.2.0", 0},
        {"1.1.0-beta", "1.1.0", 0},
        {"1.10", "1.9", 1},
        {"1..2", "1.2", 0},
        {"1.0", "1.0.1", -1},
        {"", "0.0", 0},
        {"x.y", "0", 0},
        {"2", "10", -1},
        {"1.2.3.4", "1.2.3", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareSemVer(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateChecker, ReportsEachOutcomeWithItsAlert) {
    struct Case {
        const char* name;
        AppVersion current;
        FeedReply reply;
        bool userInitiated;
        // Empty means that no alert may appear.
        std::optional<AlertContent> alert;
        bool dateStored;
    };
    const AlertContent unexpected{
        "Unable to Check for Updates",
        "Received an unexpected response from updates.example. You can always check "
        "https://updates.example/changelog/?app=ventrix directly.",
        {"OK"}};
    const AlertContent upToDate{
        "You're Up to Date!", "Ventrix™ 1.1.0 (110) is currently the newest version available.", {"OK"}};
    const std::string whatsNew =
        "\n\nWhat's new:\nQuieter fans.\n\nDownload the new release and install Ventrix™ "
        "from it to upgrade.";
    // Failures are shown only for a manual check, and only a usable feed stores a date. The 404
    // case carries a valid newer entry, so the status alone rejects it. In the malformed sibling
    // case, substr(1) cuts the opening brace so that the entry continues the object already begun.
    // The version decides before the build: 1.0.9 with build 200 is still older than 1.1.0 with
    // build 110. Builds are named in the update alert only when the versions are equal.
    const Case cases[] = {
        {"unreachable, manual",
         {"1.1.0", 110},
         {"timed out", 0, ""},
         true,
         AlertContent{"Unable to Check for Updates",
                      "Could not reach updates.example (timed out). Please try again when online.",
                      {"OK"}},
         false},
        {"unreachable, background", {"1.1.0", 110}, {"timed out", 0, ""}, false, std::nullopt, false},
        {"not found", {"1.1.0", 110}, {std::nullopt, 404, ventrixEntry("1.2", 120)}, true, unexpected, false},
        {"empty body", {"1.1.0", 110}, ok(""), true, unexpected, false},
        {"not json", {"1.1.0", 110}, ok("<html>"), true, unexpected, false},
        {"not an object", {"1.1.0", 110}, ok("[1]"), true, unexpected, false},
        {"only the sibling product",
         {"1.1.0", 110},
         ok(R"({"brisko": {"version": "3.0", "build": 300, "download_url": "https://a.example/",
                 "release_notes_url": "https://a.example/", "summary": ""}})"),
         true,
         unexpected,
         false},
        {"entry missing a member",
         {"1.1.0", 110},
         ok(R"({"ventrix": {"version": "1.2", "build": 120, "download_url": "https://a.example/",
                 "release_notes_url": "https://a.example/"}})"),
         true,
         unexpected,
         false},
        {"build not a whole number",
         {"1.1.0", 110},
         ok(R"({"ventrix": {"version": "1.2", "build": "120",
                 "download_url": "", "release_notes_url": "", "summary": ""}})"),
         true,
         unexpected,
         false},
        {"malformed sibling spoils the feed",
         {"1.1.0", 110},
         ok(R"({"brisko": {"version": 3}, )" + ventrixEntry("1.2", 120).substr(1)),
         true,
         unexpected,
         false},
        {"unexpected response, background", {"1.1.0", 110}, ok("{}"), false, std::nullopt, false},
        {"newer version, manual",
         {"1.1.9", 119},
         ok(ventrixEntry("1.2", 120)),
         true,
         AlertContent{"Ventrix™ 1.2 Is Available",
                      "You are currently running version 1.1.9." + whatsNew,
                      {"Download Update", "Release Notes", "Later"}},
         true},
        {"newer build of the same version, background",
         {"1.1.0", 110},
         ok(ventrixEntry("1.1.0", 111)),
         false,
         AlertContent{"Ventrix™ 1.1.0 (111) Is Available",
                      "You are currently running version 1.1.0 (110)." + whatsNew,
                      {"Download Update", "Release Notes", "Skip This Version"}},
         true},
        {"same release, manual", {"1.1.0", 110}, ok(ventrixEntry("1.1.0", 110)), true, upToDate, true},
        {"pre-release suffix reads as the same release",
         {"1.1.0", 110},
         ok(ventrixEntry("1.1.0-beta", 110)),
         true,
         upToDate,
         true},
        {"older feed, manual", {"1.1.0", 110}, ok(ventrixEntry("1.0.9", 200)), true, upToDate, true},
        {"same release, background",
         {"1.1.0", 110},
         ok(ventrixEntry("1.1.0", 110)),
         false,
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checker t(c.current);
        // Closes the alert without choosing a button, which is why no page may be opened below.
        t.alerts.answer = AlertPresenter::kDismissed;
        t.check(c.userInitiated, c.reply);
        EXPECT_EQ(t.fetcher.requested, std::vector<std::string>{kFeed});
        // An assertion that stops the test, because the lines below read the first alert and need
        // it to exist.
        ASSERT_EQ(t.alerts.shown.size(), c.alert ? 1u : 0u);
        if (c.alert) {
            EXPECT_EQ(t.alerts.shown[0].message, c.alert->message);
            EXPECT_EQ(t.alerts.shown[0].informativeText, c.alert->informativeText);
            EXPECT_EQ(t.alerts.shown[0].buttons, c.alert->buttons);
        }
        // Also true for a background check that finds nothing new: it shows no alert but still
        // stores the date.
        EXPECT_EQ(t.state.lastCheckDate().has_value(), c.dateStored);
        EXPECT_FALSE(t.checker.isChecking());
        EXPECT_TRUE(t.browser.opened.empty());
    }
}

TEST(UpdateChecker, BackgroundCheckRunsFourSecondsLaterOnlyWhenADayHasPassed) {
    struct Case {
        const char* name;
        std::optional<double> lastCheckAgo; // seconds before now
        bool checks;
    };
    // A day is 86400 seconds and the limit is inclusive: 86399 is too early, 86400 is due. A date
    // two hours ahead gives a negative age, which is below a day, so no check runs.
    const Case cases[] = {
        {"never checked", std::nullopt, true},           {"checked an hour ago", 3600, false},
        {"checked just under a day ago", 86399, false},  {"checked a day ago", 86400, true},
        {"last check lies in the future", -7200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checker t;
        // Without a value nothing is stored, which is the state of a first start.
        if (c.lastCheckAgo)
            t.state.setLastCheckDate(t.clock.secondsSinceEpoch() - *c.lastCheckAgo);
        t.checker.checkInBackgroundIfDue();
        // Even a due check must not fetch at once; it may only queue a delayed task.
        EXPECT_TRUE(t.fetcher.requested.empty());
        if (c.checks) {
            EXPECT_EQ(t.mainThread.delays(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(4)});
        }
        // Run for the cases that are not due as well, so a task queued by mistake would show up as
        // a request.
        t.mainThread.fireDelayed();
        EXPECT_EQ(t.fetcher.requested.size(), c.checks ? 1u : 0u);
    }
}

TEST(UpdateChecker, StoresTheDateOfTheLastSuccessfulCheckOnly) {
    Checker t;
    t.check(false, ok(ventrixEntry("1.1.0", 110)));
    const double firstSuccess = t.clock.secondsSinceEpoch();
    EXPECT_DOUBLE_EQ(*t.state.lastCheckDate(), firstSuccess);

    // Time moves on before the failures, so a date stored by one of them would differ from the
    // first success.
    t.clock.advance(2 * 86400);
    t.check(false, {"offline", 0, ""});
    t.check(false, {std::nullopt, 500, ""});
    EXPECT_DOUBLE_EQ(*t.state.lastCheckDate(), firstSuccess);

    // The feed offers an older release than the running one. That is still a valid answer, so the
    // date moves forward.
    t.check(false, ok(ventrixEntry("1.0", 100)));
    EXPECT_DOUBLE_EQ(*t.state.lastCheckDate(), t.clock.secondsSinceEpoch());
}

TEST(UpdateChecker, DropsACheckWhileOneIsInFlight) {
    Checker t;
    t.checker.checkForUpdates(false);
    EXPECT_TRUE(t.checker.isChecking());
    // The second call is dropped and not queued, although the user asked for it and the running
    // check is a background one.
    t.checker.checkForUpdates(true);
    EXPECT_EQ(t.fetcher.requested.size(), 1u);

    t.fetcher.answer(ok(ventrixEntry("1.1.0", 110)));
    EXPECT_FALSE(t.checker.isChecking());
    t.check(true, ok(ventrixEntry("1.1.0", 110)));
    EXPECT_EQ(t.fetcher.requested.size(), 2u);
    // The one alert comes from the last manual check. The first reply shows none, so the dropped
    // manual call did not turn the background check into a manual one.
    EXPECT_EQ(t.alerts.shown.size(), 1u);
}

TEST(UpdateChecker, ReplyAfterTheCheckerIsGoneIsIgnored) {
    // Declared one by one and not through Checker, because the fakes have to outlive the checker
    // to deliver the reply afterwards.
    TempFolder folder;
    HeldFetcher fetcher;
    RecordingAlerts alerts;
    RecordingBrowser browser;
    QueuedMainThread mainThread;
    FakeClock clock;
    {
        // The inner scope ends the checker while a request is unanswered and a delayed background
        // check has been asked for.
        UpdateChecker checker(
            {fetcher, alerts, browser, mainThread, clock},
            {kFeed, kChangelog, {"1.1.0", 110}, UpdateCheckState(DataFolder(folder.path()))});
        checker.checkForUpdates(true);
        checker.checkInBackgroundIfDue();
    }
    // A newer version in a manual check would raise an alert if the checker were still there, so
    // silence is meaningful.
    fetcher.answer(ok(ventrixEntry("1.2", 120)));
    mainThread.fireDelayed();
    EXPECT_TRUE(alerts.shown.empty());
    // The one request is the manual check made earlier; a delayed check that still ran would have
    // added a second.
    EXPECT_EQ(fetcher.requested.size(), 1u);
}

TEST(UpdateCheckState, KeepsWhatElseTheFileHoldsAndReadsABadDateAsNone) {
    TempFolder folder;
    const DataFolder data(folder.file("Ventrix"));
    data.create();
    // The file holds a comment, a foreign section and a date that is not a number. The first two
    // must survive later writes, and the third must read as no date.
    writeText(data.stateFilePath(),
              "# kept\n[Other]\nkey=1\n[Ventrix]\nVentrixLastUpdateCheckDate=yesterday\n");
    const UpdateCheckState state(data);
    EXPECT_FALSE(state.lastCheckDate());
    EXPECT_EQ(state.skippedVersion(), "");

    state.setSkippedVersion("1.2.0 (120)");
    // The quarter second is exact in binary, and the value needs twelve digits, so writing it with
    // too few digits would show in the comparison below.
    state.setLastCheckDate(1'700'000'000.25);
    EXPECT_EQ(state.skippedVersion(), "1.2.0 (120)");
    EXPECT_DOUBLE_EQ(*state.lastCheckDate(), 1'700'000'000.25);
    // Read after both setters have run, so each of them had to keep the foreign lines.
    const std::string text = readText(data.stateFilePath());
    EXPECT_NE(text.find("# kept\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Other]\nkey=1\n"), std::string::npos) << text;
    // Only the owner may read or write the file, also after it has been rewritten.
    EXPECT_EQ(modeOf(data.stateFilePath()), 0600);
}

} // namespace
