/*
 * Runs the update checker with the real HTTP fetcher against small servers on the loopback
 * address. Server, fetcher and checker share the test's thread and main loop, so a request is
 * answered only while a test turns that loop. FeedServer decides how the feed behaves, from a
 * normal answer to silence or an endless body. Checker wires up the real parts with recording
 * alerts, a recording browser and a temporary data folder. Tests then look at the alerts shown,
 * the requests counted, the addresses opened and the state stored.
 */
#include "FakeClock.h"
#include "support/GLibMainThread.h"
#include "RecordingAlerts.h"
#include "RecordingBrowser.h"
#include "SoupFeedFetcher.h"
#include "TempFolder.h"
#include "services/UpdateAlerts.h"
#include "services/UpdateChecker.h"

#include <chrono>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <memory>
#include <optional>
#include <string>

namespace {

// Given to the checker as its fallback page; the same text appears again in the message expected
// for an unusable answer.
const char* const kChangelog = "https://halvane.example/changelog/?app=ventrix";

// Builds a feed with an empty entry for another product beside the one under test. The arguments
// go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string feedWith(const std::string& version, int build,
                     const std::string& downloadUrl = "https://dl.example/v",
                     const std::string& notesUrl = "https://dl.example/notes") {
    return R"({"brisko": null, "ventrix": {"version": ")" + version + R"(", "build": )" +
           std::to_string(build) + R"(, "download_url": ")" + downloadUrl + R"(", "release_notes_url": ")" +
           notesUrl + R"(", "summary": "Quieter fans."}})";
}

// An HTTP server on 127.0.0.1 inside the test, on the same main loop as the checker.
class FeedServer {
  public:
    enum class Behaviour { Answer, NeverAnswer, Trickle, Endless };

    FeedServer() : server_(soup_server_new(nullptr, nullptr)) {
        // Port 0 lets the system pick a free port, so several servers can run at once; the address
        // is read back from the server below.
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server_);
        char* base = g_uri_to_string(static_cast<GUri*>(uris->data));
        base_ = base;
        g_free(base);
        // The list and each address in it belong to the caller, so both are freed once the first
        // address has been copied.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        // A handler without a path receives requests for every path, so the request count misses
        // none.
        soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    }
    ~FeedServer() { stop(); }

    // The path is appended directly, which relies on the server's base address ending in a slash.
    std::string address(const std::string& path = "version.json") const { return base_ + path; }
    // Also switches back to normal answers, so a server that was silent or streaming can be reused
    // within a test. An empty location means that no Location header is sent.
    void answer(unsigned status, std::string body, std::string location = "") {
        behaviour_ = Behaviour::Answer;
        status_ = status;
        body_ = std::move(body);
        location_ = std::move(location);
    }
    void neverAnswer() { behaviour_ = Behaviour::NeverAnswer; }
    // A body that never ends: a byte every 300 ms, or 64 KiB chunks as fast as they are read.
    void trickle() { behaviour_ = Behaviour::Trickle; }
    void sendEndlessly() { behaviour_ = Behaviour::Endless; }
    // May be called twice: g_clear_object sets the pointer to null, so the destructor does nothing
    // more after a test has stopped the server itself.
    void stop() {
        if (server_ != nullptr)
            soup_server_disconnect(server_);
        g_clear_object(&server_);
    }
    int requests = 0;

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        auto* self = static_cast<FeedServer*>(data);
        // Counted before the behaviour is chosen, so requests that never get an answer are
        // included.
        ++self->requests;
        if (self->behaviour_ == Behaviour::NeverAnswer) {
            // A paused message sends nothing until it is resumed, which never happens here, so the
            // client is left waiting on an open connection.
            soup_server_message_pause(message);
            return;
        }
        if (self->behaviour_ == Behaviour::Trickle || self->behaviour_ == Behaviour::Endless) {
            stream(message, self->behaviour_ == Behaviour::Trickle);
            return;
        }
        soup_server_message_set_status(message, self->status_, nullptr);
        if (!self->location_.empty())
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location",
                                         self->location_.c_str());
        // The body is copied because a later answer() may replace body_ while this response is
        // still being sent.
        soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, self->body_.data(),
                                         self->body_.size());
    }

    // Chunked, so the body has no announced end; fed until the client goes away.
    static void stream(SoupServerMessage* message, bool trickle) {
        // State of one streamed response. It lives on the heap because timer or signal callbacks
        // use it after stream() has returned, and the "finished" handler deletes it.
        struct Feed {
            SoupServerMessage* message;
            std::string chunk;
            guint timer = 0;
            void more() {
                soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                         chunk.data(), chunk.size());
                // A chunked response pauses when it has no chunk left to write, so each new chunk
                // has to be followed by a resume.
                soup_server_message_unpause(message);
            }
        };
        auto* feed = new Feed{message, trickle ? std::string(" ") : std::string(64 * 1024, ' ')};
        soup_server_message_set_status(message, 200, nullptr);
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                          SOUP_ENCODING_CHUNKED);
        // Chunks are dropped once written; otherwise the endless body would pile up in the
        // server's memory.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
        // The slow feed is driven by time, the fast one by its own progress: the next 64 KiB are
        // added only when the last chunk has been written, so they do not queue up faster than the
        // client reads.
        if (trickle)
            feed->timer = g_timeout_add(
                300,
                [](gpointer data) -> gboolean {
                    static_cast<Feed*>(data)->more();
                    return G_SOURCE_CONTINUE;
                },
                feed);
        else
            g_signal_connect_swapped(message, "wrote-chunk", G_CALLBACK(+[](Feed* fed) { fed->more(); }),
                                     feed);
        // Emitted when the exchange ends, also when the client has gone away. The timer has to be
        // removed before the feed is deleted, or its next tick would use freed memory.
        g_signal_connect_swapped(message, "finished", G_CALLBACK(+[](Feed* fed) {
                                     if (fed->timer != 0)
                                         g_source_remove(fed->timer);
                                     // Removes the handlers that carry this feed as their data, so
                                     // no later signal reaches it after the delete.
                                     g_signal_handlers_disconnect_by_data(fed->message, fed);
                                     delete fed;
                                 }),
                                 feed);
        // Sends the first chunk at once. The endless feed depends on it, since "wrote-chunk" comes
        // only after something has been written.
        feed->more();
    }

    SoupServer* server_;
    std::string base_;
    Behaviour behaviour_ = Behaviour::Answer;
    unsigned status_ = 200;
    std::string body_;
    std::string location_;
};

// The checker with the real libsoup fetcher and main loop; alerts and the browser only record.
struct Checker {
    // The default options wait at most 1 second for data and permit plain HTTP to loopback. Two
    // state objects are opened on the same folder: the checker owns one, and tests read what it
    // stored through the other.
    explicit Checker(std::string feed, AppVersion current = {"1.1.0", 110},
                     SoupFeedFetcher::Options options = {1, true})
        : fetcher(options), state(DataFolder(folder.file("Ventrix"))),
          checker(
              {fetcher, alerts, browser, mainThread, clock},
              {std::move(feed), kChangelog, current, UpdateCheckState(DataFolder(folder.file("Ventrix")))}) {}

    // Runs the main loop until the check has been answered.
    void check(bool userInitiated) {
        // There is no limit of its own here, so it suits feeds where the fetcher is sure to finish
        // or time out; checkEnds is for the others.
        checker.checkForUpdates(userInitiated);
        while (checker.isChecking())
            g_main_context_iteration(nullptr, TRUE);
    }
    // The same, giving up after `limit`: false when the check is still running then.
    bool checkEnds(std::chrono::seconds limit) {
        checker.checkForUpdates(true);
        bool gaveUp = false;
        // Besides setting the flag, the timer wakes the blocking loop iteration below, which could
        // otherwise sleep on when nothing else happens.
        const guint timer = g_timeout_add_seconds(
            static_cast<guint>(limit.count()),
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &gaveUp);
        while (checker.isChecking() && !gaveUp)
            g_main_context_iteration(nullptr, TRUE);
        // A timer that has fired has already removed itself. One still pending must go now,
        // because it points to the local gaveUp.
        if (!gaveUp)
            g_source_remove(timer);
        return !checker.isChecking();
    }
    // Returns a text that matches no expected message unless exactly one alert was shown, so one
    // comparison checks both the count and the message.
    std::string onlyMessage() const {
        return alerts.shown.size() == 1 ? alerts.shown[0].message : "(none or many)";
    }

    // Members are constructed in this order, and the later ones depend on the earlier: the folder
    // must exist before the states that use its path, and the checker comes last because it is
    // given the others.
    TempFolder folder;
    SoupFeedFetcher fetcher;
    RecordingAlerts alerts;
    RecordingBrowser browser;
    GLibMainThread mainThread;
    FakeClock clock;
    UpdateCheckState state;
    UpdateChecker checker;
};

TEST(UpdateCheckerFeed, EachAnswerOfTheServerGivesItsAlert) {
    const std::string unexpected = "Received an unexpected response from 127.0.0.1. You can always check "
                                   "https://halvane.example/changelog/?app=ventrix directly.";
    struct Case {
        const char* name;
        AppVersion current;
        unsigned status;
        std::string body;
        bool redirect;
        std::string message;
        std::string informativeText; // checked when not empty
        bool dateStored;
    };
    const Case cases[] = {
        {"newer version",
         {"1.1.9", 119},
         200,
         feedWith("1.2", 120),
         false,
         "Ventrix™ 1.2 Is Available",
         "",
         true},
        {"newer build",
         {"1.1.0", 110},
         200,
         feedWith("1.1.0", 111),
         false,
         "Ventrix™ 1.1.0 (111) Is Available",
         "",
         true},
        {"same release",
         {"1.1.0", 110},
         200,
         feedWith("1.1.0", 110),
         false,
         "You're Up to Date!",
         "Ventrix™ 1.1.0 (110) is currently the newest version available.",
         true},
        {"pre-release suffix",
         {"1.1.0", 110},
         200,
         feedWith("1.1.0-beta", 110),
         false,
         "You're Up to Date!",
         "",
         true},
        {"only the sibling product",
         {"1.1.0", 110},
         200,
         R"({"brisko": {"version": "9.0", "build": 900, "download_url": "https://a.example/",
             "release_notes_url": "https://a.example/", "summary": ""}})",
         false,
         "Unable to Check for Updates",
         unexpected,
         false},
        {"not found",
         {"1.1.0", 110},
         404,
         feedWith("1.2", 120),
         false,
         "Unable to Check for Updates",
         unexpected,
         false},
        {"server error", {"1.1.0", 110}, 503, "", false, "Unable to Check for Updates", unexpected, false},
        {"not json",
         {"1.1.0", 110},
         200,
         "<html>moved</html>",
         false,
         "Unable to Check for Updates",
         unexpected,
         false},
        // A feed cannot send the check elsewhere, not even to another loopback address.
        {"redirect", {"1.1.0", 110}, 302, "", true, "Unable to Check for Updates", unexpected, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer server;
        FeedServer elsewhere;
        // This server offers a newer release, so a redirect that was followed would show up as an
        // update alert as well as in its request count.
        elsewhere.answer(200, feedWith("1.2", 120));
        server.answer(c.status, c.body, c.redirect ? elsewhere.address() : "");
        Checker t(server.address(), c.current);
        // Dismissing the alert answers it without choosing a download or a skip.
        t.alerts.answer = AlertPresenter::kDismissed;
        t.check(true);
        // Exactly one request also shows that an error status such as 503 is not tried again
        // within the check.
        EXPECT_EQ(server.requests, 1);
        EXPECT_EQ(elsewhere.requests, 0);
        EXPECT_EQ(t.onlyMessage(), c.message);
        if (!c.informativeText.empty() && !t.alerts.shown.empty()) {
            EXPECT_EQ(t.alerts.shown[0].informativeText, c.informativeText);
        }
        // The date is stored only after a usable answer, whether or not it offers an update;
        // failed checks leave it unset.
        EXPECT_EQ(t.state.lastCheckDate().has_value(), c.dateStored);
    }
}

// The same failure is silent in a background check and reported in one the user asked for.
TEST(UpdateCheckerFeed, UnreachableFeedIsReportedOnlyToTheUser) {
    FeedServer server;
    // The address has to be taken while the server runs; stopping it then leaves a port on which
    // nothing listens.
    const std::string address = server.address();
    server.stop();
    Checker t(address);

    t.check(false);
    EXPECT_TRUE(t.alerts.shown.empty());

    t.check(true);
    ASSERT_EQ(t.alerts.shown.size(), 1u);
    const std::string& text = t.alerts.shown[0].informativeText;
    // The reason in the brackets comes from the network layer and may vary between systems, so
    // only the text around it is compared.
    EXPECT_EQ(text.rfind("Could not reach 127.0.0.1 (", 0), 0u) << text;
    EXPECT_NE(text.find("). Please try again when online."), std::string::npos) << text;
    EXPECT_FALSE(t.state.lastCheckDate());
}

TEST(UpdateCheckerFeed, FeedThatNeverAnswersTimesOutWhileTheMainLoopRuns) {
    FeedServer server;
    server.neverAnswer();
    Checker t(server.address());

    // Started directly and not through check(), which would return only after the check had ended
    // and leave nothing to observe in between.
    t.checker.checkForUpdates(true);
    EXPECT_TRUE(t.checker.isChecking());
    // Other work on the main loop carries on while the request waits.
    bool otherWorkRan = false;
    // This can run only if the waiting request leaves the main loop free, and the check must still
    // be going on afterwards.
    t.mainThread.post([&] { otherWorkRan = true; });
    while (!otherWorkRan)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(t.checker.isChecking());
    EXPECT_TRUE(t.alerts.shown.empty());

    while (t.checker.isChecking())
        g_main_context_iteration(nullptr, TRUE);
    ASSERT_EQ(t.alerts.shown.size(), 1u);
    EXPECT_EQ(t.alerts.shown[0].informativeText.rfind("Could not reach 127.0.0.1 (", 0), 0u);
    // A timeout is not followed by a second attempt.
    EXPECT_EQ(server.requests, 1);
}

// Goes through a skip in order: offered in the background, skipped, silent for the same release,
// still shown on request, and offered again for a later build.
TEST(UpdateCheckerFeed, SkippedReleaseSilencesBackgroundChecksOnly) {
    FeedServer server;
    server.answer(200, feedWith("1.2.0", 120));
    Checker t(server.address());
    // One button position serves both meanings: its title is "Skip This Version" in a background
    // check and "Later" in a manual one.
    t.alerts.answer = UpdateAlerts::kLaterOrSkip;

    t.check(false);
    ASSERT_EQ(t.alerts.shown.size(), 1u);
    EXPECT_EQ(t.alerts.shown[0].buttons.back(), "Skip This Version");
    EXPECT_EQ(t.state.skippedVersion(), "1.2.0 (120)");

    t.check(false);
    // The count stays at 1, so the skipped release raised no second alert.
    EXPECT_EQ(t.alerts.shown.size(), 1u);

    t.check(true);
    ASSERT_EQ(t.alerts.shown.size(), 2u);
    EXPECT_EQ(t.alerts.shown[1].buttons.back(), "Later");
    EXPECT_EQ(t.state.skippedVersion(), "1.2.0 (120)"); // "Later" skips nothing

    // Only the build changes, but the skip was stored as "1.2.0 (120)", so 1.2.0 (121) counts as a
    // different release and is offered.
    server.answer(200, feedWith("1.2.0", 121));
    t.check(false);
    EXPECT_EQ(t.alerts.shown.size(), 3u);
}

// Tries each address in both feed fields, pressing the button that would open it, and expects the
// browser to be called only for http and https addresses with a host.
TEST(UpdateCheckerFeed, OnlyWebAddressesFromTheFeedAreOpened) {
    const char* const addresses[] = {
        "https://dl.example/Ventrix-1.2.tar.gz",
        "http://dl.example/notes",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "FILE:///home",
        "ssh://dl.example/x",
        "/usr/bin/xterm",
        "",
        "https://",
    };
    FeedServer server;
    for (const char* address : addresses) {
        for (int button : {UpdateAlerts::kDownloadUpdate, UpdateAlerts::kReleaseNotes}) {
            SCOPED_TRACE(std::string(address) + " button " + std::to_string(button));
            // The address under test goes into the field that belongs to the pressed button; the
            // other field holds an ordinary https address, so the outcome depends on this one
            // alone.
            server.answer(200,
                          feedWith("2.0", 200,
                                   button == UpdateAlerts::kDownloadUpdate ? address : "https://a.example/",
                                   button == UpdateAlerts::kReleaseNotes ? address : "https://a.example/"));
            Checker t(server.address());
            t.alerts.answer = button;
            t.check(true);
            // The update is still offered when an address cannot be opened; only the opening is
            // left out.
            ASSERT_EQ(t.alerts.shown.size(), 1u);
            const bool web = std::string(address).rfind("http", 0) == 0 && std::string(address) != "https://";
            EXPECT_EQ(t.browser.opened, web ? std::vector<std::string>{address} : std::vector<std::string>{});
        }
    }
}

// Both conditions are needed for plain HTTP: a loopback address and the option that permits it.
// The refused cases must fail before any request is sent.
TEST(UpdateCheckerFeed, PlainHttpIsFetchedOnlyFromLoopbackAndOnlyWhenTestsPermitIt) {
    FeedServer server;
    server.answer(200, feedWith("1.1.0", 110));
    struct Case {
        const char* name;
        std::string feed;
        bool permitLoopback;
        bool fetched;
    };
    const Case cases[] = {
        {"loopback, permitted", server.address(), true, true},
        {"loopback, not permitted", server.address(), false, false},
        {"other host, permitted", "http://192.0.2.1:9/version.json", true, false},
        {"not an address", "version.json", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all cases, so each compares the growth of the counter and not its
        // total.
        const int before = server.requests;
        Checker t(c.feed, {"1.1.0", 110}, {1, c.permitLoopback});
        t.check(true);
        EXPECT_EQ(server.requests - before, c.fetched ? 1 : 0);
        EXPECT_EQ(t.onlyMessage(), c.fetched ? "You're Up to Date!" : "Unable to Check for Updates");
        // The wording sets a refused address apart from one that was tried and could not be
        // reached.
        if (!c.fetched && !t.alerts.shown.empty()) {
            EXPECT_NE(t.alerts.shown[0].informativeText.find("only secure https addresses are used"),
                      std::string::npos);
        }
    }
}

TEST(UpdateCheckerFeed, BodyIsReadUpToOneMebibyteOnly) {
    const size_t cap = 1024 * 1024;
    // Fills the feed up to the given size with trailing spaces, which JSON allows. The document
    // stays valid, so its length is the only reason it can be refused.
    auto padded = [](size_t size) {
        std::string feed = feedWith("1.1.0", 110);
        feed.resize(size, ' ');
        return feed;
    };
    struct Case {
        const char* name;
        std::optional<std::string> body; // nothing: 64 KiB chunks without end
        const char* message;
    };
    // The limit is inclusive: 1,048,576 bytes are accepted and 1,048,577 are not. The endless body
    // shows that reading stops at the limit and does not wait for an end.
    const Case cases[] = {
        {"exactly the cap", padded(cap), "You're Up to Date!"},
        {"one byte more", padded(cap + 1), "Unable to Check for Updates"},
        {"endless", std::nullopt, "Unable to Check for Updates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedServer server;
        if (c.body)
            server.answer(200, *c.body);
        else
            server.sendEndlessly();
        Checker t(server.address(), {"1.1.0", 110}, {5, true});
        // If the body were read without a limit, this would fail after 20 seconds instead of
        // hanging the test run.
        ASSERT_TRUE(t.checkEnds(std::chrono::seconds(20)));
        EXPECT_EQ(t.onlyMessage(), c.message);
    }
}

// The wait for the next data starts afresh with each byte, so a byte every 300 ms never exceeds 1
// second. The third option limits the whole check to 3 seconds.
TEST(UpdateCheckerFeed, TricklingFeedMeetsTheDeadlineOfTheWholeCheck) {
    FeedServer server;
    server.trickle();
    // Each byte comes well within the 1 s wait for the next, so only the deadline ends it.
    Checker t(server.address(), {"1.1.0", 110}, {1, true, 3});
    ASSERT_TRUE(t.checkEnds(std::chrono::seconds(20)));
    ASSERT_EQ(t.alerts.shown.size(), 1u);
    // The number in the message comes from the 3-second deadline set above, which tells this
    // ending apart from the 1-second wait running out.
    EXPECT_EQ(
        t.alerts.shown[0].informativeText,
        "Could not reach 127.0.0.1 (no complete answer within 3 seconds). Please try again when online.");
    // A manual check is taken again once the deadline has ended the last one.
    server.answer(200, feedWith("1.1.0", 110));
    // Passing the limit alone would not show a new request; the server now gives a complete
    // answer, so the check can end without the deadline.
    EXPECT_TRUE(t.checkEnds(std::chrono::seconds(20)));
}

} // namespace
