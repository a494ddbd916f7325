#pragma once

#include "support/fake_obs_server.h"

#include <boost/json/object.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace wendrel::testing {

// What a stand-in OBS has, for the requests that look at and add to its
// set-up: inputs with their kinds and settings, scenes, the program scene,
// and the kinds it can make. serve() answers GetInputList, GetSceneList,
// GetInputSettings, GetInputKindList, CreateScene and CreateInput on a
// FakeObsServer as OBS does (a name that an input or a scene has already:
// 601; an unknown scene or kind: 600), from the server's thread.
class ObsSetupWorld : public std::enable_shared_from_this<ObsSetupWorld> {
public:
    struct Input {
        std::string name;
        std::string kind;  // versioned: "text_ft2_source_v2"
        boost::json::object settings;
        std::string scene;  // where it was created ("" for one given by the test)
    };

    void add_input(std::string name, std::string kind, boost::json::object settings = {});
    void add_scene(std::string name);
    void set_program_scene(std::string name);
    void set_kinds(std::vector<std::string> kinds);
    // CreateInput or CreateScene of `name` is refused with `code`.
    void refuse_creating(std::string name, int code, std::string comment);

    std::vector<Input> inputs() const;
    std::vector<std::string> scenes() const;

    static void serve(const std::shared_ptr<ObsSetupWorld>& world, FakeObsServer& server);
    // A new, empty world that serve() has put on `server`.
    static std::shared_ptr<ObsSetupWorld> served_on(FakeObsServer& server);

private:
    bool taken_locked(const std::string& name) const;

    mutable std::mutex mutex_;
    std::vector<Input> inputs_;
    std::vector<std::string> scenes_;
    std::string program_;
    std::vector<std::string> kinds_ = {"image_source", "color_source_v3", "text_ft2_source_v2"};
    std::map<std::string, FakeObsReply> refusals_;
};

}  // namespace wendrel::testing
