/*
 * Publishes the application's commands as GActions and passes each activation on to the commands,
 * the bridge or the quit callback. The constructor registers the actions with `this` as their
 * handlers' data, and the destructor takes them out of the map again. Handlers never set a state
 * themselves: update() compares the two published states with the current settings and the
 * bridge's last report, and replaces the ones that differ.
 */
#include "ControlActions.h"

#include "support/JsonFile.h"
#include "control/SetFanRequest.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// The destructor removes actions by these names, so every action the constructor adds must be
// listed. One left out would stay in the map with a handler pointing at a destroyed object.
const char* const kActionNames[] = {"active-preset", "set-fan",           "refresh-sensors",
                                    "quit",          "toggle-full-blast", "next-preset"};

// Returns the reference made at creation, which the caller must drop; the map holds one of its
// own. A null `parameter` makes an action that takes no argument.
GSimpleAction* addAction(GActionMap* map, const char* name, const GVariantType* parameter, GCallback handler,
                         gpointer self) {
    GSimpleAction* action = g_simple_action_new(name, parameter);
    g_signal_connect(action, "activate", handler, self);
    g_action_map_add_action(map, G_ACTION(action));
    return action;
}

// The fan indices of the last report: the state of "set-fan", so the remote can tell a user
// which fans there are before it sends a command the application would refuse.
GVariant* fanIndices(const SMCEngineBridge& bridge) {
    // Before the first report this yields an empty array, which is valid because the builder is
    // given its type; fans 0 and 1 yield [0, 1]. The result is a floating reference that the
    // receiver has to take.
    GVariantBuilder indices;
    g_variant_builder_init(&indices, G_VARIANT_TYPE("ax"));
    if (const auto snapshot = bridge.latestSnapshot())
        for (const SnapshotFan& fan : snapshot->fans)
            g_variant_builder_add(&indices, "x", static_cast<gint64>(fan.reported.index));
    return g_variant_builder_end(&indices);
}

// The state is the application's to keep; a SetState from outside changes nothing.
void ignoreStateChange(GSimpleAction*, GVariant*, gpointer) {}

} // namespace

ControlActions::ControlActions(GActionMap* map, SMCEngineBridge& bridge, ControlCommands& commands,
                               std::function<void()> quit)
    : map_(map), bridge_(bridge), commands_(commands), quit_(std::move(quit)) {
    const std::string active = bridge_.publishedSettings()->settings.activePreset;
    activePreset_ = g_simple_action_new_stateful("active-preset", G_VARIANT_TYPE_STRING,
                                                 g_variant_new_string(active.c_str()));
    g_signal_connect(activePreset_, "activate", G_CALLBACK(activatePreset), this);
    // Setting the state from outside applies that preset, as activating with it does; the state
    // itself follows from the next snapshot.
    g_signal_connect(activePreset_, "change-state", G_CALLBACK(activatePreset), this);
    g_action_map_add_action(map_, G_ACTION(activePreset_));
    // Parameter and state differ in type here: activation takes a string, while the state is an
    // array of 64-bit integers.
    setFan_ = g_simple_action_new_stateful("set-fan", G_VARIANT_TYPE_STRING, fanIndices(bridge_));
    g_signal_connect(setFan_, "activate", G_CALLBACK(activateSetFan), this);
    // With no handler connected, GSimpleAction would store any requested state of the right type,
    // so the empty handler is needed.
    g_signal_connect(setFan_, "change-state", G_CALLBACK(ignoreStateChange), nullptr);
    g_action_map_add_action(map_, G_ACTION(setFan_));
    for (GSimpleAction* action :
         {addAction(map_, "refresh-sensors", nullptr, G_CALLBACK(activateRefresh), this),
          addAction(map_, "quit", nullptr, G_CALLBACK(activateQuit), this),
          addAction(map_, "toggle-full-blast", nullptr, G_CALLBACK(activateToggleFullBlast), this),
          addAction(map_, "next-preset", nullptr, G_CALLBACK(activateNextPreset), this)})
        g_object_unref(action);
}

ControlActions::~ControlActions() {
    for (const char* name : kActionNames)
        g_action_map_remove_action(map_, name);
    // Only these two still hold their creation reference; the constructor dropped those of the
    // other four.
    g_object_unref(activePreset_);
    g_object_unref(setFan_);
}

void ControlActions::update(const VentrixSettings& settings) {
    const char* active = settings.activePreset.c_str();
    // The string compared below is borrowed from `state`, so `state` is released only after the
    // comparison.
    GVariant* state = g_action_get_state(G_ACTION(activePreset_));
    if (g_strcmp0(g_variant_get_string(state, nullptr), active) != 0)
        g_simple_action_set_state(activePreset_, g_variant_new_string(active));
    g_variant_unref(state);

    // Sinking makes this reference ours whether or not the state is replaced. Left floating, it
    // would be taken by g_simple_action_set_state(), and the unref at the end would release one
    // too many.
    GVariant* fans = g_variant_ref_sink(fanIndices(bridge_));
    GVariant* listed = g_action_get_state(G_ACTION(setFan_));
    if (!g_variant_equal(fans, listed))
        g_simple_action_set_state(setFan_, fans);
    g_variant_unref(listed);
    g_variant_unref(fans);
}

// Serves both "activate" and "change-state", whose handlers have the same signature; this action's
// parameter and state are both strings.
void ControlActions::activatePreset(GSimpleAction*, GVariant* parameter, gpointer self) {
    static_cast<ControlActions*>(self)->commands_.applyPreset(g_variant_get_string(parameter, nullptr), true);
}

void ControlActions::activateSetFan(GSimpleAction*, GVariant* parameter, gpointer self) {
    SMCEngineBridge& bridge = static_cast<ControlActions*>(self)->bridge_;
    ControlCommands& commands = static_cast<ControlActions*>(self)->commands_;
    // Unlike the dashboard's own messages, a text from outside may be anything: only an object
    // is a command, so a mistyped one never falls back to the payload's defaults.
    const std::optional<JsonValue> payload = parseJsonText(g_variant_get_string(parameter, nullptr));
    std::optional<SetFanRequest> request =
        payload && payload->is_object() ? SetFanRequest::fromPayload(*payload) : std::nullopt;
    // Text that is not JSON, JSON that is not an object and an object fromPayload() refuses all
    // end here, with no reply to the sender.
    if (!request)
        return;
    std::vector<RawSMCFan> fans;
    for (const SnapshotFan& fan : bridge.latestSnapshot()->fans)
        fans.push_back(fan.reported);
    // A percentage depends on the reported fans, so it is resolved before the request is moved
    // into setFan().
    request->resolvePercentFor(fans);
    commands.setFan(std::move(*request));
}

void ControlActions::activateRefresh(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<ControlActions*>(self)->bridge_.pollAsync();
}

void ControlActions::activateQuit(GSimpleAction*, GVariant*, gpointer self) {
    // Called without a check, and an empty std::function would throw, so the constructor must be
    // given a callable one.
    static_cast<ControlActions*>(self)->quit_();
}

void ControlActions::activateToggleFullBlast(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<ControlActions*>(self)->commands_.toggleFullBlast();
}

void ControlActions::activateNextPreset(GSimpleAction*, GVariant*, gpointer self) {
    static_cast<ControlActions*>(self)->commands_.cycleNextPreset();
}
