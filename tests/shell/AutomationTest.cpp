// Remote control of a running headless ventrix on a private session bus (run under
// dbus-run-session): the command-line remote, gapplication and the exported action state.
#include "MachineText.h"
#include "SmallTmpfs.h"
#include "TempFolder.h"
#include "VentrixProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 20s;

// The default status -1 stands for a run that gave no exit code of its own, so a comparison with
// an expected 0, 1 or 3 fails for it.
struct CommandResult {
    int status = -1;
    std::string output;
};

// A fixed command line of system tools (gapplication, gdbus) with the test's own bus.
CommandResult runShell(const std::string& command) {
    CommandResult result;
    // Standard error is folded into the pipe, so a tool's complaint can be printed with a failed
    // expectation.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    // A line longer than the buffer comes in several pieces, which appending joins again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.output += buffer;
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A desktop's notification service on the private bus, recording what it is asked to show.
// Calls arrive on this thread's main context, which wait() runs.
class FakeNotifications {
  public:
    FakeNotifications() {
        // This is GLib's shared session connection, found through the DBUS_SESSION_BUS_ADDRESS of
        // the test process. The reference taken here is the one the destructor gives back.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
            "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotifications::call, nullptr, nullptr, {}};
        // Registration keeps its own reference to the interface description, so the node can be
        // released right after. `this` travels as the user data that call() casts back, so the
        // object must stay where it is while it is registered.
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // The name is requested only once the object is in place: a sender that sees the service
        // on the bus then finds a Notify to call.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply != nullptr)
            g_variant_unref(reply);
    }
    ~FakeNotifications() { g_object_unref(bus_); }

    // Delivers queued D-Bus calls itself, since no main loop runs in the tests. Each attempt
    // drains whatever is pending without blocking, so the time limit stays with eventually().
    // Notifications are recorded only while this runs.
    bool waitForOne(std::chrono::seconds limit) {
        return eventually(
            [this] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return !shown.empty();
            },
            limit);
    }

    std::vector<std::string> shown; // "application | summary | body"

  private:
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* application = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // The `&s` strings are borrowed from `parameters` and not freed; building std::string
        // copies them before the call ends. Null targets skip the arguments that are not recorded,
        // but the format still has to name all eight to match the message.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &application, nullptr, nullptr, &summary, &body,
                      nullptr, nullptr, nullptr);
        static_cast<FakeNotifications*>(self)->shown.push_back(std::string(application) + " | " + summary +
                                                               " | " + body);
        // The sender waits for a reply, and this also releases the invocation. Every notification
        // gets the same id, 1.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }

    GDBusConnection* bus_;
};

// Gives each test its own home and machine file, while the session bus is shared by the whole run.
// A test that takes a name on the bus or starts an instance must therefore have ended it before
// the next one begins.
class Automation : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal check, because the same variable is made into a std::string below, which must
        // not be given a null pointer.
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
        environment = {{"HOME", home.path()},
                       {"XDG_CONFIG_HOME", home.file("config")},
                       {"XDG_STATE_HOME", home.file("state")},
                       {"FANWARDEN_SIMULATOR", machine},
                       {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")}};
        // Works on a copy of the simulator profile, so forced fans never reach the source tree and
        // each test begins with the same values.
        writeText(machine,
                  readText(std::string(VENTRIX_SOURCE_DIR) + "/resources/simulator/intel-macbook-pro.smc"));
    }

    // Runs a second ventrix to its end and returns its exit status with its standard error alone;
    // standard output is not included. A remote still running at the limit gives -1.
    CommandResult remote(const std::vector<std::string>& arguments) {
        VentrixProcess ventrix(arguments, environment);
        const std::optional<int> status = ventrix.waitForExit(kLimit);
        return {status.value_or(-1), ventrix.err()};
    }

    // Reads the file anew on each attempt, as another process writes it. Only the keys named are
    // compared, so a test lists just those its command should have changed.
    bool machineShows(const std::map<std::string, std::string>& keys) {
        return eventually([&] { return machineHas(readText(machine), keys); }, kLimit);
    }

    TempFolder home;
    // Initialised from `home`, so it must stay declared after it.
    const std::string machine = home.file("machine.smc");
    VentrixProcess::Environment environment;
};

TEST_F(Automation, RemoteWithoutARunningInstanceFailsClearly) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--preset", "Full Blast"}, {"--set-fan", "0", "auto"}}) {
        SCOPED_TRACE(arguments[0]);
        const CommandResult result = remote(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("Ventrix is not running"), std::string::npos) << result.output;
    }
    // Read once, without polling: both remotes have exited and no instance is there to act later.
    EXPECT_EQ(readText(machine).find("F0Md ui8  01"), std::string::npos);
}

TEST_F(Automation, RunningInstanceTakesCommandsFromTheRemoteAndFromGapplication) {
    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    // The first line of verbose output shows that the instance is at work. A remote sent sooner
    // could find nobody on the bus and fail as in the test above.
    ASSERT_TRUE(ventrix.waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
        << ventrix.err();

    EXPECT_EQ(remote({"--preset", "Full Blast"}).status, 0);
    // Targets are hexadecimal quarters of an RPM: 5108 is 20744, and 20744 / 4 = 5186, the top of
    // fan 1's range.
    EXPECT_TRUE(machineShows({{"F0Md", "01"}, {"F1Md", "01"}, {"F0Tg", "57c0"}, {"F1Tg", "5108"}}));
    // The action's state follows the snapshot, for menus and scripts alike.
    EXPECT_TRUE(eventually(
        [] {
            return runShell("gdbus call --session --dest com.halvane.Ventrix --object-path "
                            "/com/halvane/Ventrix --method org.gtk.Actions.Describe active-preset")
                       .output.find("'Full Blast'") != std::string::npos;
        },
        kLimit));

    // Half of fan 1's range (1996-5186 RPM), not the dashboard's default speed.
    EXPECT_EQ(remote({"--set-fan", "1", "50%"}).status, 0);
    // 1996 + (5186 - 1996) / 2 = 3591 RPM; times 4 that is 14364, or 381c.
    EXPECT_TRUE(machineShows({{"F1Tg", "381c"}}));
    EXPECT_EQ(remote({"--set-fan", "0", "auto"}).status, 0);
    // Fan 1 must still be forced: releasing one fan leaves the other's rule alone.
    EXPECT_TRUE(machineShows({{"F0Md", "00"}, {"F1Md", "01"}}));
    EXPECT_EQ(remote({"--set-fan", "all", "4000"}).status, 0);
    // 4000 * 4 = 16000, or 3e80, for both fans, and fan 0 is taken back from automatic.
    EXPECT_TRUE(machineShows({{"F0Md", "01"}, {"F0Tg", "3e80"}, {"F1Tg", "3e80"}}));

    // The shell removes the double quotes; the single quotes inside them reach gapplication, which
    // needs them to read the parameter as a string.
    EXPECT_EQ(runShell("gapplication action com.halvane.Ventrix active-preset \"'Automatic'\"").status, 0);
    EXPECT_TRUE(machineShows({{"F0Md", "00"}, {"F1Md", "00"}}));
    // The hot keys' actions, as a key press activates them.
    EXPECT_EQ(runShell("gapplication action com.halvane.Ventrix toggle-full-blast").status, 0);
    EXPECT_TRUE(machineShows({{"F0Md", "01"}, {"F1Md", "01"}, {"F0Tg", "57c0"}, {"F1Tg", "5108"}}));
    // The same action a second time goes back to automatic control, where the fans were before the
    // first.
    EXPECT_EQ(runShell("gapplication action com.halvane.Ventrix toggle-full-blast").status, 0);
    EXPECT_TRUE(machineShows({{"F0Md", "00"}, {"F1Md", "00"}}));

    // One instance at a time.
    const CommandResult second = remote({"--headless"});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("Ventrix is already running"), std::string::npos) << second.output;

    const CommandResult quit = runShell("gapplication action com.halvane.Ventrix quit");
    EXPECT_EQ(quit.status, 0) << quit.output;
    // A timeout gives an empty optional, which is unequal to 0, so an instance that ignores the
    // quit fails here too.
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

// A preset file holding a rule of a mode we do not know ("constant", hand-edited) is refused
// whole, as a value of the wrong type is: no preset in it can leave the fans where "Low" put them.
TEST_F(Automation, APresetFileWithAnUnknownModeIsRefusedAndLeavesNoFanForced) {
    const std::string folder = home.file("config") + "/Ventrix";
    std::filesystem::create_directories(folder);
    // "Low" is well formed and would force both fans to 1200 RPM if it were loaded alone. Only
    // "Odd" has the lower-case mode, so fans left automatic show that the good preset was refused
    // along with the bad one.
    const std::string presets =
        R"({"Low": {"0": {"mode": "Constant", "rpm": 1200}, "1": {"mode": "Constant", "rpm": 1200}},)"
        R"( "Odd": {"0": {"mode": "constant", "rpm": 1200}, "1": {"mode": "Manual"}}})";
    writeText(folder + "/presets.json", presets);
    // Makes "Low" the preset to apply at start, before any command is sent.
    writeText(folder + "/settings.json", R"({"active_preset": "Low"})");

    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    ASSERT_TRUE(ventrix.waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
        << ventrix.err();
    // The refused text is kept byte for byte beside the original, so the user's hand edits can be
    // recovered.
    EXPECT_EQ(readText(folder + "/presets.json.bak"), presets);
    // Status 0 says only that the activation was sent; whether it had an effect is judged by the
    // checks that follow.
    EXPECT_EQ(runShell("gapplication action com.halvane.Ventrix active-preset \"'Odd'\"").status, 0);
    EXPECT_TRUE(ventrix.waitForOutput(
        [](const std::string& out) { return out.find("Automatic | Left Side") != std::string::npos; },
        kLimit))
        << ventrix.out();
    EXPECT_TRUE(machineShows({{"F0Md", "00"}, {"F1Md", "00"}}));
    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

// A fan the Mac lacks is refused with the reason, and a mistyped command over D-Bus does
// nothing: no default stands in for what the sender meant.
TEST_F(Automation, FansTheMacLacksAndMistypedCommandsAreRefused) {
    VentrixProcess ventrix({"--headless", "--verbose"}, environment);
    ASSERT_TRUE(ventrix.waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
        << ventrix.err();

    // Fan 2 is the first index past the existing 0 and 1, and fan 7 lies well beyond. One asks for
    // a speed and the other for automatic, so both forms of the command are covered.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"--set-fan", "7", "50%"}, {"--set-fan", "2", "auto"}}) {
        SCOPED_TRACE(command[1]);
        const CommandResult refused = remote(command);
        EXPECT_EQ(refused.status, 1);
        // Compared whole, so nothing else may appear on standard error.
        EXPECT_EQ(refused.output, "ventrix: the Mac has no fan " + command[1] + "; its fans are 0 and 1\n");
    }
    // In turn: an index given as a string, a speed given as a string, and well-typed values for a
    // fan that is not there. The backslashes are part of the text sent: the payload sits in a
    // double-quoted GVariant string, whose parser turns \" back into the quotes of the JSON.
    for (const char* payload : {R"({\"mode\":\"Constant\",\"index\":\"1\",\"rpm\":4000})",
                                R"({\"mode\":\"Constant\",\"index\":0,\"rpm\":\"4000\"})",
                                R"({\"mode\":\"Constant\",\"index\":7,\"rpm\":4000})"}) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(
            runShell(std::string("gapplication action com.halvane.Ventrix set-fan '\"") + payload + "\"'")
                .status,
            0);
    }
    // Commands run in order: once this one shows, the ones before it have had their turn.
    EXPECT_EQ(remote({"--set-fan", "1", "3000"}).status, 0);
    EXPECT_TRUE(machineShows({{"F1Md", "01"}, {"F1Tg", "2ee0"}}));
    const std::string after = readText(machine);
    // Fan 0 still automatic shows that the string index was not read as 0, and that the string
    // speed was not replaced by some default for fan 0.
    EXPECT_TRUE(machineHas(after, {{"F0Md", "00"}, {"FS! ", "0000"}})) << after;
    EXPECT_EQ(after.find("F7"), std::string::npos);

    ventrix.signal(SIGTERM);
    EXPECT_EQ(ventrix.waitForExit(kLimit), 0) << ventrix.err();
}

// An instance that holds the name but never answers: the command went out and may still run,
// which the remote says with a status of its own.
TEST_F(Automation, RemoteTellsACommandThatMayStillRunFromAFailedOne) {
    // A connection of its own, so the name goes with it when it closes.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // The actions are there, but their calls wait for a main loop that never runs.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gtk.Actions'><method name='Activate'><arg type='s' direction='in'/>"
        "<arg type='av' direction='in'/><arg type='a{sv}' direction='in'/></method></interface></node>",
        nullptr);
    // Returns without answering, so the caller would get no reply even if a call were dispatched.
    static const GDBusInterfaceVTable unanswered = {[](GDBusConnection*, const gchar*, const gchar*,
                                                       const gchar*, const gchar*, GVariant*,
                                                       GDBusMethodInvocation*, gpointer) {},
                                                    nullptr,
                                                    nullptr,
                                                    {}};
    // Registration returns 0 on failure. It comes before the name is requested, so the remote
    // cannot meet the name without its object and get an immediate error instead of silence.
    ASSERT_GT(g_dbus_connection_register_object(bus, "/com/halvane/Ventrix", node->interfaces[0], &unanswered,
                                                nullptr, nullptr, nullptr),
              0u);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "com.halvane.Ventrix", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    const CommandResult result = remote({"--preset", "Full Blast"});
    // Status 3 is distinct from the 1 of a refused command or an absent instance. The remote has
    // to give up by itself within the limit, or remote() would return -1.
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.output.find("may still take effect"), std::string::npos) << result.output;
    // Closing gives the name back to the bus, so a later test can start an instance of its own.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

TEST_F(Automation, KilledVentrixTellsTheUserItsFansWereHandedBack) {
    // Put on the bus before ventrix starts, so the notification has somewhere to go.
    FakeNotifications desktop;
    std::filesystem::create_directories(home.file("config/Ventrix"));
    writeText(home.file("config/Ventrix/settings.json"), R"({"active_preset": "Full Blast"})");
    VentrixProcess ventrix({"--headless"}, environment);
    // The kill must wait for this: with no fan forced yet there would be nothing to hand back.
    ASSERT_TRUE(machineShows({{"F0Md", "01"}, {"F1Md", "01"}}));

    // SIGKILL cannot be caught, so both the release and the message have to come from a process
    // that outlives ventrix.
    ventrix.signal(SIGKILL);
    ASSERT_TRUE(desktop.waitForOne(kLimit));
    // The whole list is compared, so a second notification among those delivered would fail as
    // well.
    EXPECT_EQ(desktop.shown,
              std::vector<std::string>{
                  "Ventrix | Ventrix | Ventrix stopped unexpectedly: fans returned to system control"});
    EXPECT_TRUE(machineShows({{"F0Md", "00"}, {"F1Md", "00"}}));
}

// A preset saved on a full disk is not lost without a word: the save is said on standard error
// once, the old file stays whole, and the quit saves it once there is room again; a quit that
// still cannot save says so and exits 1, after handing the fans back.
TEST_F(Automation, APresetSavedOnAFullDiskIsSaidUnsavedAndSavedAtQuit) {
    const std::string folder = home.file("config");
    std::filesystem::create_directories(folder);
    SmallTmpfs disk(folder, "512k");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string presets = folder + "/Ventrix/presets.json";
    const std::string oldPresets = R"({"Old": {"0": {"mode": "Auto"}}})";
    const std::string unsaved =
        "ventrix: cannot save presets in " + folder + "/Ventrix: No space left on device";
    // Counts the places where `part` begins, overlaps included: "aa" is found twice in "aaa".
    const auto count = [](const std::string& text, const std::string& part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++found;
        return found;
    };

    for (const bool roomAtQuit : {true, false}) {
        SCOPED_TRACE(roomAtQuit ? "room at quit" : "still full at quit");
        // Made after the mount, so the folder and the old presets lie on the small disk.
        std::filesystem::create_directories(folder + "/Ventrix");
        writeText(presets, oldPresets);
        VentrixProcess ventrix({"--headless", "--verbose"}, environment);
        ASSERT_TRUE(ventrix.waitForOutput([](const std::string& out) { return !out.empty(); }, kLimit))
            << ventrix.err();
        // Filled only once the instance is up, so that the old presets fit and starting does not
        // meet a full disk.
        ASSERT_TRUE(disk.fill());

        // Naming a preset in the command saves the rule as "Quiet" besides applying it.
        EXPECT_EQ(
            runShell("gapplication action com.halvane.Ventrix set-fan "
                     R"('"{\"mode\":\"Constant\",\"index\":0,\"rpm\":3000,\"preset_name\":\"Quiet\"}"')")
                .status,
            0);
        // The fan follows although the save fails: 3000 * 4 = 12000, or 2ee0.
        EXPECT_TRUE(machineShows({{"F0Md", "01"}, {"F0Tg", "2ee0"}}));
        // The text handed to the predicate is standard output and is ignored; the message is
        // looked for on standard error.
        EXPECT_TRUE(ventrix.waitForOutput(
            [&](const std::string&) { return count(ventrix.err(), unsaved) > 0; }, kLimit))
            << ventrix.err();
        // A second change tries again, and says nothing new.
        EXPECT_EQ(remote({"--set-fan", "1", "3000"}).status, 0);
        EXPECT_TRUE(machineShows({{"F1Md", "01"}, {"F1Tg", "2ee0"}}));
        EXPECT_EQ(readText(presets), oldPresets);

        if (roomAtQuit)
            disk.free();
        ventrix.signal(SIGTERM);
        EXPECT_EQ(ventrix.waitForExit(kLimit), roomAtQuit ? 0 : 1) << ventrix.err();
        // Holds in both rounds: the message of a failed quit is worded differently and does not
        // add to this count.
        EXPECT_EQ(count(ventrix.err(), unsaved), 1u) << ventrix.err();
        // Read once, as the fans must already be back when the process has ended, whether or not
        // the save succeeded.
        EXPECT_TRUE(machineHas(readText(machine), {{"F0Md", "00"}, {"F1Md", "00"}}));
        if (roomAtQuit) {
            EXPECT_NE(readText(presets).find("\"Quiet\""), std::string::npos) << readText(presets);
            // The late save adds "Quiet" to the presets read at start and does not replace them.
            EXPECT_NE(readText(presets).find("\"Old\""), std::string::npos) << readText(presets);
        } else {
            EXPECT_EQ(readText(presets), oldPresets);
            EXPECT_NE(ventrix.err().find("ventrix: quitting with changes unsaved: Cannot save settings and "
                                         "presets in " +
                                         folder + "/Ventrix: No space left on device"),
                      std::string::npos)
                << ventrix.err();
            // Gives the room back before the loop is left; the first round did so before its quit,
            // which let the second write its files.
            disk.free();
        }
    }
}

} // namespace
