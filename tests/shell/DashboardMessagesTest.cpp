#include "window/DashboardMessages.h"
#include "BridgeHarness.h"

#include <gtest/gtest.h>

namespace {

// What each page message asks of the control core and the desktop, counted on a scripted Mac.
class DashboardMessagesTest : public ::testing::Test {
  protected:
    DashboardMessagesTest() {
        h.engine.reports = {makeReport({makeFan(0, 1200, 6000, 1200)}, {makeSensor("TC_AVG", 50.0)})};
        desktop.ensureEngineInstalled = [this](std::function<void()> finished) {
            calls.push_back("install after " + std::to_string(h.engine.reads));
            finished();
        };
        desktop.showAbout = [this] { calls.push_back("about"); };
        desktop.showHelp = [this] { calls.push_back("help"); };
        desktop.exportPresets = [this] { calls.push_back("export"); };
        desktop.importPresets = [this] { calls.push_back("import"); };
    }

    // Handles the message and lets everything it started finish.
    void send(const std::string& body) {
        messages.handle(JsonValue::parse(body));
        h.settle();
        h.settle();
    }

    BridgeHarness h;
    DesktopServices desktop;
    std::vector<std::string> calls;
    DashboardMessages messages{h.bridge, h.commands, desktop};
};

TEST_F(DashboardMessagesTest, EachActionDoesItsOneOperation) {
    struct Case {
        const char* body;
        int polls;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {R"({"action": "getState"})", 1, {}},
        // The check comes first, so the poll shows the privilege it left.
        {R"({"action": "authorizeSMC"})", 1, {"install after 0"}},
        {R"({"action": "authorizeSMC", "payload": 7})", 1, {"install after 0"}},
        {R"({"action": "openAbout"})", 0, {"about"}},
        {R"({"action": "openHelp"})", 0, {"help"}},
        {R"({"action": "exportPresets"})", 0, {"export"}},
        {R"({"action": "importPresets"})", 0, {"import"}},
        {R"({"action": "updateSettings", "payload": 5})", 1, {}},
        {R"({"action": "activatePreset", "payload": {"preset": "Full Blast"}})", 1, {}},
        // Malformed: nothing at all.
        {R"({"action": "activatePreset"})", 0, {}},
        {R"({"action": "activatePreset", "payload": {"preset": 2}})", 0, {}},
        {R"({"action": "savePreset", "payload": ["x"]})", 0, {}},
        {R"({"action": "deletePreset", "payload": {"name": null}})", 0, {}},
        {R"({"action": "GetState"})", 0, {}},
        {R"({"action": 3})", 0, {}},
        {R"({"payload": {}})", 0, {}},
        {R"(["getState"])", 0, {}},
        {R"("getState")", 0, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        h.engine.reads = 0;
        calls.clear();
        send(test.body);
        EXPECT_EQ(h.engine.reads, test.polls);
        EXPECT_EQ(calls, test.calls);
    }
}

TEST_F(DashboardMessagesTest, WithoutTheDesktopServicesOnlyTheBridgePartRuns) {
    desktop = {};
    send(R"({"action": "authorizeSMC"})");
    send(R"({"action": "openAbout"})");
    EXPECT_EQ(h.engine.reads, 1);
}

TEST_F(DashboardMessagesTest, AuthorizationPollsOnceThePasswordPromptIsOver) {
    std::function<void()> finishInstalling;
    desktop.ensureEngineInstalled = [&](std::function<void()> finished) { finishInstalling = finished; };
    send(R"({"action": "authorizeSMC"})");
    EXPECT_EQ(h.engine.reads, 0);
    ASSERT_TRUE(finishInstalling);
    finishInstalling();
    h.settle();
    EXPECT_EQ(h.engine.reads, 1);
}

} // namespace
