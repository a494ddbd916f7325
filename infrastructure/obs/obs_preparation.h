#pragma once

#include "infrastructure/obs/obs_setup.h"
#include "infrastructure/obs/obs_api.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <vector>

namespace wendrel {

// The preparation of OBS for the overlay: what is missing becomes a plan of
// what to create, and the plan is carried out with CreateScene and
// CreateInput. Nothing that exists is renamed, changed or removed; a plan
// made from what OBS has after a preparation holds nothing.

// What the streamer chooses: the scene the new sources go into (empty: the
// program scene), and whether the scenes of the settings that OBS lacks are
// made too.
struct PreparationChoice {
    std::string scene;
    bool create_scenes = false;
};

// One thing to create.
struct PreparationItem {
    enum class Kind { scene, text, image };
    Kind kind = Kind::scene;
    std::string name;
    // text, image: the input's kind, its settings and the scene it goes into.
    std::string input_kind;
    boost::json::object settings;
    std::string scene;

    bool operator==(const PreparationItem&) const = default;
};

struct PreparationPlan {
    std::vector<PreparationItem> items;  // scenes, then texts, then images
    // What is missing but cannot be made without changing what exists (a
    // name taken by a source of another kind), or without a text kind on
    // this OBS: one Japanese line each.
    std::vector<std::string> blocked;
    // The scenes of the settings that OBS lacks, made only when chosen.
    std::vector<std::string> missing_scenes;
    // Where the sources go (the chosen scene, or the program scene).
    std::string target_scene;
};

// The text kind to create, from GetInputKindList: the newest GDI+ text on
// Windows, FreeType 2 elsewhere; empty when OBS offers none.
std::string pick_text_kind(const std::vector<std::string>& input_kinds);

// The plan: the texts "win", "lose" and "time" that no input has the name
// of; an image input for every overlay file that none shows (named after
// the file, "myParty", or "myParty 2", … where a source has that name); the
// missing scenes when chosen.
PreparationPlan plan_preparation(const ObsInventory& inventory, const std::vector<std::string>& input_kinds,
                                 const ObsExpectations& expected, const PreparationChoice& choice);

// How the confirmation and the outcome name an item:
//   "シーン「対戦」", "テキストソース「win」（シーン「Scene」）",
//   "画像ソース「myParty」（シーン「Scene」）: /…/output/myParty.jpg".
std::string preparation_item_text(const PreparationItem& item);

// What carrying out a plan did: the items made, and the ones OBS refused,
// each with OBS's answer ("テキストソース「win」（…） — OBSの応答: …").
struct PreparationOutcome {
    std::vector<std::string> created;
    std::vector<std::string> refused;
};

// Creates the plan's items in order; a refusal is noted and the rest goes
// on. Errors: ObsError of the link (what was made before stays). `plan`
// must stay until the task has ended.
boost::asio::awaitable<PreparationOutcome> apply_preparation(ObsSetupApi& obs, const PreparationPlan& plan);

}  // namespace wendrel
