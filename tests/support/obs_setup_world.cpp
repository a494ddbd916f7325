/*
 * Plays the set-up side of OBS from memory: a test fills lists of inputs, scenes and kinds, and
 * handlers registered on the fake server answer requests from them. What a Create request adds
 * shows up in later list requests and in the test's own getters. One mutex guards the lists, as
 * the test and the server's thread share them.
 */
#include "support/obs_setup_world.h"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

namespace wendrel::testing {

namespace json = boost::json;

namespace {

// Cuts a trailing version off a kind: in "text_ft2_source_v2" the last "_v" is at 15 and only
// digits follow, so "text_ft2_source" is left. "image_source" has no "_v" and comes back whole.
std::string unversioned(const std::string& kind) {
    const auto at = kind.rfind("_v");
    // At least one character must follow "_v", because all_of is true for an empty range and would
    // let a bare "_v" be cut off.
    if (at != std::string::npos && at + 2 < kind.size() &&
        std::all_of(kind.begin() + static_cast<long>(at) + 2, kind.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kind.substr(0, at);
    return kind;
}

std::string text_of(const json::object& data, const char* key) {
    const json::value* v = data.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

FakeObsReply success(json::object data) {
    FakeObsReply r;
    r.data = std::move(data);
    return r;
}

}  // namespace

void ObsSetupWorld::add_input(std::string name, std::string kind, json::object settings) {
    std::lock_guard<std::mutex> g(mutex_);
    inputs_.push_back({std::move(name), std::move(kind), std::move(settings), {}});
}

void ObsSetupWorld::add_scene(std::string name) {
    std::lock_guard<std::mutex> g(mutex_);
    // The first scene becomes the program scene unless one was set before. The name is copied
    // here, ahead of the move below.
    if (program_.empty()) program_ = name;
    scenes_.push_back(std::move(name));
}

void ObsSetupWorld::set_program_scene(std::string name) {
    std::lock_guard<std::mutex> g(mutex_);
    program_ = std::move(name);
}

void ObsSetupWorld::set_kinds(std::vector<std::string> kinds) {
    std::lock_guard<std::mutex> g(mutex_);
    kinds_ = std::move(kinds);
}

void ObsSetupWorld::refuse_creating(std::string name, int code, std::string comment) {
    std::lock_guard<std::mutex> g(mutex_);
    refusals_[std::move(name)] = FakeObsReply::failure(code, std::move(comment));
}

std::vector<ObsSetupWorld::Input> ObsSetupWorld::inputs() const {
    std::lock_guard<std::mutex> g(mutex_);
    return inputs_;
}

std::vector<std::string> ObsSetupWorld::scenes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return scenes_;
}

// The caller must hold mutex_, which is not recursive and so must not be locked again here. Scenes
// and inputs share one set of names.
bool ObsSetupWorld::taken_locked(const std::string& name) const {
    return std::find(scenes_.begin(), scenes_.end(), name) != scenes_.end() ||
           std::any_of(inputs_.begin(), inputs_.end(), [&](const Input& i) { return i.name == name; });
}

std::shared_ptr<ObsSetupWorld> ObsSetupWorld::served_on(FakeObsServer& server) {
    auto world = std::make_shared<ObsSetupWorld>();
    serve(world, server);
    return world;
}

// Each handler captures the shared pointer by value, so the world lives as long as the handlers
// do, even when the test lets go of its own.
void ObsSetupWorld::serve(const std::shared_ptr<ObsSetupWorld>& world, FakeObsServer& server) {
    server.on("GetInputList", [world](const json::object&) {
        std::lock_guard<std::mutex> g(world->mutex_);
        json::array inputs;
        for (const Input& i : world->inputs_)
            inputs.push_back(json::object{{"inputName", i.name}, {"inputKind", i.kind},
                                          {"unversionedInputKind", unversioned(i.kind)}});
        return success({{"inputs", std::move(inputs)}});
    });
    server.on("GetSceneList", [world](const json::object&) {
        std::lock_guard<std::mutex> g(world->mutex_);
        // The size is read before each push, so scenes added as A, B, C go out as C with index 0,
        // B with 1, A with 2.
        json::array scenes;
        // OBS lists the scenes from the last to the first.
        for (auto it = world->scenes_.rbegin(); it != world->scenes_.rend(); ++it)
            scenes.push_back(json::object{{"sceneName", *it}, {"sceneIndex", scenes.size()}});
        return success({{"currentProgramSceneName", world->program_},
                        {"currentPreviewSceneName", nullptr},
                        {"scenes", std::move(scenes)}});
    });
    server.on("GetInputSettings", [world](const json::object& data) {
        std::lock_guard<std::mutex> g(world->mutex_);
        const std::string name = text_of(data, "inputName");
        for (const Input& i : world->inputs_) {
            if (i.name == name) return success({{"inputKind", i.kind}, {"inputSettings", i.settings}});
        }
        return FakeObsReply::failure(600, "No source was found by the name of `" + name + "`.");
    });
    server.on("GetInputKindList", [world](const json::object&) {
        std::lock_guard<std::mutex> g(world->mutex_);
        json::array kinds;
        for (const std::string& k : world->kinds_) kinds.push_back(json::value(k));
        return success({{"inputKinds", std::move(kinds)}});
    });
    server.on("CreateScene", [world](const json::object& data) {
        std::lock_guard<std::mutex> g(world->mutex_);
        const std::string name = text_of(data, "sceneName");
        if (const auto it = world->refusals_.find(name); it != world->refusals_.end()) return it->second;
        if (world->taken_locked(name)) return FakeObsReply::failure(601, "A source already exists by that scene name.");
        // Unlike add_scene, this leaves program_ alone even when it is the first scene.
        world->scenes_.push_back(name);
        return success({});
    });
    server.on("CreateInput", [world](const json::object& data) {
        std::lock_guard<std::mutex> g(world->mutex_);
        const std::string name = text_of(data, "inputName");
        const std::string scene = text_of(data, "sceneName");
        const std::string kind = text_of(data, "inputKind");
        // The order of the checks decides the reply: a planned refusal wins over everything, and
        // an unknown scene gives 600 even if the input name is taken too.
        if (const auto it = world->refusals_.find(name); it != world->refusals_.end()) return it->second;
        if (std::find(world->scenes_.begin(), world->scenes_.end(), scene) == world->scenes_.end())
            return FakeObsReply::failure(600, "No source was found by the name of `" + scene + "`.");
        if (world->taken_locked(name)) return FakeObsReply::failure(601, "A source already exists by that input name.");
        // The kind must match with its version: with the default kinds "text_ft2_source" is
        // refused and "text_ft2_source_v2" accepted.
        if (std::find(world->kinds_.begin(), world->kinds_.end(), kind) == world->kinds_.end())
            return FakeObsReply::failure(600, "Your specified input kind is not supported by OBS.");
        const json::value* settings = data.if_contains("inputSettings");
        world->inputs_.push_back(
            {name, kind, settings && settings->is_object() ? settings->as_object() : json::object{}, scene});
        // The id is the count after the push, and inputs are never removed, so ids do not repeat:
        // after two calls of add_input, the first created input gets 3.
        return success({{"sceneItemId", static_cast<std::int64_t>(world->inputs_.size())}});
    });
}

}  // namespace wendrel::testing
