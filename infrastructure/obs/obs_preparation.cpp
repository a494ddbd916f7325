/*
 * Works out which scenes, text sources and image sources OBS lacks, then creates them through
 * ObsSetupApi. plan_preparation sends no requests: it compares the inventory with the expectations
 * and sorts each gap into items to create or lines saying why it cannot be made. apply_preparation
 * later walks those items in order, and preparation_item_text words each of them for the outcome.
 * Scenes come first in the plan, ahead of the sources.
 */
#include "infrastructure/obs/obs_preparation.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Falls back to the number when OBS sent no comment, so a refusal with code 600 and no text reads
// "コード600".
std::string answer_text(const ObsRequestStatus& status) {
    return status.comment.empty() ? "コード" + std::to_string(status.code) : status.comment;
}

}  // namespace

std::string pick_text_kind(const std::vector<std::string>& input_kinds) {
    // The order is the preference, and the first kind that OBS offers wins: a list holding both
    // "text_gdiplus_v2" and "text_gdiplus" yields "text_gdiplus_v2".
    for (const char* kind : {"text_gdiplus_v3", "text_gdiplus_v2", "text_ft2_source_v2", "text_gdiplus",
                             "text_ft2_source"}) {
        if (contains(input_kinds, kind)) return kind;
    }
    return {};
}

PreparationPlan plan_preparation(const ObsInventory& inventory, const std::vector<std::string>& input_kinds,
                                 const ObsExpectations& expected, const PreparationChoice& choice) {
    PreparationPlan plan;
    plan.target_scene = choice.scene.empty() ? inventory.scenes.current_program_scene : choice.scene;
    // Names OBS has, and those this plan takes: inputs and scenes share them.
    std::set<std::string> taken;
    for (const ObsInputEntry& input : inventory.inputs) taken.insert(input.name);
    for (const std::string& scene : inventory.scenes.scenes) taken.insert(scene);

    for (const std::string& scene : expected.scenes) {
        if (inventory.has_scene(scene)) continue;
        // The name is no scene in the inventory yet is taken, as when an input already has it.
        // Since inputs and scenes share names, creating the scene would collide.
        if (taken.count(scene) != 0) {
            plan.blocked.push_back("シーン「" + scene + "」: 同じ名前のソースがあるため作成できません");
            continue;
        }
        // Recorded before the choice is looked at, so the caller learns of missing scenes even
        // when they are not to be created.
        plan.missing_scenes.push_back(scene);
        if (!choice.create_scenes) continue;
        PreparationItem item;
        item.kind = PreparationItem::Kind::scene;
        item.name = scene;
        plan.items.push_back(std::move(item));
        taken.insert(scene);
    }

    // Tested against the inventory alone: a scene that this plan is only about to create does not
    // count as an existing target.
    const bool target_exists = inventory.has_scene(plan.target_scene);
    if (!target_exists) {
        plan.blocked.push_back(plan.target_scene.empty()
                                   ? "ソースを入れるシーンがありません"
                                   : "シーン「" + plan.target_scene + "」がないため、ソースを作成できません");
    }

    const std::string text_kind = pick_text_kind(input_kinds);
    for (const char* name : kOverlayTextNames) {
        if (const ObsInputEntry* input = inventory.input(name)) {
            // A text input with the right name needs nothing. The test uses the unversioned kind,
            // so versions of one kind are treated alike, while the message shows the versioned
            // kind OBS reported.
            if (!is_text_kind(input->unversioned_kind))
                plan.blocked.push_back(std::string("「") + name + "」: 同じ名前の別の種類のソース（" + input->kind +
                                       "）があるため作成できません");
            continue;
        }
        if (inventory.has_scene(name)) {
            plan.blocked.push_back(std::string("「") + name + "」: 同じ名前のシーンがあるため作成できません");
            continue;
        }
        // Comes after the name checks, so clashes are reported even without a target scene. The
        // missing scene itself already has its one line in blocked, and is not repeated for each
        // text.
        if (!target_exists) continue;
        if (text_kind.empty()) {
            plan.blocked.push_back(std::string("テキストソース「") + name + "」: OBSにテキストソースの種類がありません");
            continue;
        }
        PreparationItem item;
        item.kind = PreparationItem::Kind::text;
        item.name = name;
        item.input_kind = text_kind;
        const std::string_view n(name);
        // The counts are stored as JSON strings, not numbers: a win_count of 3 gives "3". The
        // remaining name, "time", starts at "00:00".
        item.settings["text"] = n == "win"    ? std::to_string(expected.win_count)
                                : n == "lose" ? std::to_string(expected.lose_count)
                                              : std::string("00:00");
        item.scene = plan.target_scene;
        plan.items.push_back(std::move(item));
        taken.insert(name);
    }

    if (target_exists) {
        // The two lists are paired by index: image_files[i] is the path and kOverlayImageFiles[i]
        // supplies the source name. The loop ends with the shorter list.
        for (std::size_t i = 0; i < expected.image_files.size() && i < std::size(kOverlayImageFiles); ++i) {
            const std::string& file = expected.image_files[i];
            // An image counts as present by the file it shows, not by its name, so a source the
            // user has renamed is not created a second time.
            const bool shown = std::any_of(inventory.images.begin(), inventory.images.end(),
                                           [&](const ObsInventory::ImageInput& image) {
                                               return same_obs_file(image.file, file);
                                           });
            if (shown) continue;
            const std::string_view file_name(kOverlayImageFiles[i]);
            const std::string stem(file_name.substr(0, file_name.rfind('.')));
            std::string name = stem;
            // With "myParty" and "myParty 2" both taken, n goes from 2 to 3 and the name becomes
            // "myParty 3". Inserting the result into taken below keeps later items in this plan
            // from reusing it.
            for (int n = 2; taken.count(name) != 0; ++n) name = stem + " " + std::to_string(n);
            PreparationItem item;
            item.kind = PreparationItem::Kind::image;
            item.name = name;
            item.input_kind = "image_source";
            item.settings["file"] = file;
            item.scene = plan.target_scene;
            plan.items.push_back(std::move(item));
            taken.insert(name);
        }
    }
    return plan;
}

std::string preparation_item_text(const PreparationItem& item) {
    switch (item.kind) {
        case PreparationItem::Kind::scene: return "シーン「" + item.name + "」";
        case PreparationItem::Kind::text: return "テキストソース「" + item.name + "」（シーン「" + item.scene + "」）";
        case PreparationItem::Kind::image: {
            const json::value* file = item.settings.if_contains("file");
            return "画像ソース「" + item.name + "」（シーン「" + item.scene + "」）: " +
                   (file && file->is_string() ? std::string(file->as_string()) : "");
        }
    }
    // Reached only for a kind value outside the three enumerators; each case above returns.
    return item.name;
}

// Both parameters are references used across suspensions, so obs must outlive the task just as the
// plan must. Requests go out one at a time, each awaited before the next. An exception from a
// request leaves the coroutine at once, and the outcome gathered so far is not returned.
asio::awaitable<PreparationOutcome> apply_preparation(ObsSetupApi& obs, const PreparationPlan& plan) {
    PreparationOutcome outcome;
    for (const PreparationItem& item : plan.items) {
        ObsRequestStatus status;
        if (item.kind == PreparationItem::Kind::scene)
            status = co_await obs.create_scene(item.name);
        else
            status = co_await obs.create_input(item.scene, item.name, item.input_kind, item.settings);
        if (status.ok)
            outcome.created.push_back(preparation_item_text(item));
        else
            outcome.refused.push_back(preparation_item_text(item) + " — OBSの応答: " + answer_text(status));
    }
    co_return outcome;
}

}  // namespace wendrel
