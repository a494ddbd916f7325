/*
 * Compares what OBS has with what the settings and the overlay need, and words the difference for
 * the console and for one status line. Expectations are built from the settings, an inventory is
 * read from OBS by requests, and the comparison between them works on those two values alone,
 * without touching OBS. The gaps come out in a fixed order, faults before hints, and the status
 * line relies on that order. One entry point runs the check on a client that is already connected;
 * the other opens a session of its own, runs the same check through it and closes it.
 */
#include "infrastructure/obs/obs_setup.h"

#include "infrastructure/obs/obs_session.h"
#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;
namespace json = boost::json;

ObsExpectations ObsExpectations::from_settings(const ConfigFields& settings, const std::filesystem::path& base_dir) {
    ObsExpectations out;
    out.source = settings.obs_source_name;
    for (const std::string* scene : {&settings.select_scene_source_name, &settings.battle_scene_source_name,
                                     &settings.other_scene_source_name}) {
        // Without the search, two settings naming one scene would report it missing twice.
        // Settings of "A", "A" and "" leave just {"A"}.
        if (!scene->empty() && std::find(out.scenes.begin(), out.scenes.end(), *scene) == out.scenes.end())
            out.scenes.push_back(*scene);
    }
    // Made absolute because these paths are compared with the full paths OBS holds. A base of "."
    // in /srv/app becomes "/srv/app/." and then "/srv/app/", which gives "/srv/app/output".
    const std::filesystem::path output = std::filesystem::absolute(base_dir).lexically_normal() / "output";
    for (const char* file : kOverlayImageFiles) {
        std::string text = path_to_utf8(output / file);
        std::replace(text.begin(), text.end(), '\\', '/');
        out.image_files.push_back(std::move(text));
    }
    out.win_count = settings.win_count;
    out.lose_count = settings.lose_count;
    return out;
}

bool ObsInventory::has_scene(std::string_view name) const {
    return std::find(scenes.scenes.begin(), scenes.scenes.end(), name) != scenes.scenes.end();
}

bool ObsInventory::has_source(std::string_view name) const { return has_scene(name) || input(name) != nullptr; }

// The pointer leads into `inputs`: it holds as long as the inventory lives and that vector is
// unchanged. Names must match exactly, case included.
const ObsInputEntry* ObsInventory::input(std::string_view name) const {
    const auto it = std::find_if(inputs.begin(), inputs.end(), [&](const ObsInputEntry& e) { return e.name == name; });
    return it == inputs.end() ? nullptr : &*it;
}

asio::awaitable<ObsInventory> read_inventory(ObsSetupApi& obs) {
    ObsInventory inventory;
    // The requests go out one after another; the first that fails throws, and what was read until
    // then is dropped with the coroutine.
    inventory.inputs = co_await obs.get_input_list();
    inventory.scenes = co_await obs.get_scene_list();
    for (const ObsInputEntry& input : inventory.inputs) {
        // Image inputs alone cost a request of their own: 40 inputs with 3 images among them make
        // 2 + 3 = 5 requests.
        if (input.unversioned_kind != "image_source") continue;
        const json::object settings = co_await obs.get_input_settings(input.name);
        const json::value* file = settings.if_contains("file");
        // A "file" that is missing or not a string becomes "", which same_obs_file matches with
        // nothing.
        inventory.images.push_back({input.name, file && file->is_string() ? std::string(file->as_string()) : ""});
    }
    co_return inventory;
}

bool is_text_kind(std::string_view unversioned_kind) {
    return unversioned_kind == "text_ft2_source" || unversioned_kind == "text_gdiplus";
}

namespace {

// Works on the text alone and never asks the disk, so the file need not exist.
// "C:\app\.\output\a.jpg" becomes "C:/app/output/a.jpg", and on Windows "c:/app/output/a.jpg".
std::string normal_file(std::string_view file) {
    std::string text(file);
    std::replace(text.begin(), text.end(), '\\', '/');
    text = std::filesystem::path(text).lexically_normal().generic_string();
#ifdef _WIN32
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
#endif
    return text;
}

// The gap as the status and the console name it: "テキストソース「win」".
std::string gap_item(const ObsGap& gap) {
    switch (gap.kind) {
        case ObsGap::Kind::source: return "認識ソース「" + gap.name + "」";
        case ObsGap::Kind::text: return "テキストソース「" + gap.name + "」";
        case ObsGap::Kind::not_text: return "「" + gap.name + "」";
        case ObsGap::Kind::scene: return "シーン「" + gap.name + "」";
        case ObsGap::Kind::image: return "output/" + gap.name + "を表示する画像ソース";
    }
    return gap.name;
}

// Empty for 0, so that a caller can append it without a test; 2 gives "ほか2件".
std::string others(std::size_t n) { return n == 0 ? std::string() : "ほか" + std::to_string(n) + "件"; }

}  // namespace

bool same_obs_file(std::string_view shown, std::string_view expected) {
    // The test for empty comes first, so an image input without a file never counts as showing
    // one.
    return !shown.empty() && normal_file(shown) == normal_file(expected);
}

std::vector<ObsGap> find_obs_gaps(const ObsInventory& inventory, const ObsExpectations& expected) {
    std::vector<ObsGap> gaps;
    if (!expected.source.empty() && !inventory.has_source(expected.source))
        gaps.push_back({ObsGap::Kind::source, expected.source, {}});
    for (const char* name : kOverlayTextNames) {
        // Looks among the inputs only: a scene called "win" does not stand in for the text, and
        // "win" is then reported as missing.
        const ObsInputEntry* input = inventory.input(name);
        if (input == nullptr)
            gaps.push_back({ObsGap::Kind::text, name, {}});
        else if (!is_text_kind(input->unversioned_kind))
            gaps.push_back({ObsGap::Kind::not_text, name, input->kind});
    }
    for (const std::string& scene : expected.scenes) {
        if (!inventory.has_scene(scene)) gaps.push_back({ObsGap::Kind::scene, scene, {}});
    }
    // The index ties a path to its short name, so `image_files` must keep the order of
    // kOverlayImageFiles, as from_settings does. The second bound stops a longer list from reading
    // past that array.
    for (std::size_t i = 0; i < expected.image_files.size() && i < std::size(kOverlayImageFiles); ++i) {
        const std::string& file = expected.image_files[i];
        const bool shown = std::any_of(inventory.images.begin(), inventory.images.end(),
                                       [&](const ObsInventory::ImageInput& image) { return same_obs_file(image.file, file); });
        // Added after the other kinds: obs_gaps_status takes the front of the list for a fault.
        if (!shown) gaps.push_back({ObsGap::Kind::image, kOverlayImageFiles[i], file});
    }
    return gaps;
}

std::string obs_gaps_status(const std::vector<ObsGap>& gaps) {
    // Hints stay on the console: an overlay may do without the pictures.
    const auto faults = static_cast<std::size_t>(
        std::count_if(gaps.begin(), gaps.end(), [](const ObsGap& g) { return !g.hint(); }));
    if (faults == 0) return {};
    const ObsGap& first = gaps.front();  // the faults come first
    if (first.kind == ObsGap::Kind::not_text) {
        std::string text = "OBSの" + gap_item(first) + "はテキストソースではありません";
        if (faults > 1) text += "（" + others(faults - 1) + "）";
        return text;
    }
    // With "win" and "lose" missing, one scene missing and one image hint, faults is 3 and the
    // line reads "OBSにテキストソース「win」ほか2件がありません".
    return "OBSに" + gap_item(first) + others(faults - 1) + "がありません";
}

std::string obs_gap_line(const ObsGap& gap) {
    switch (gap.kind) {
        case ObsGap::Kind::not_text:
            return "OBSの確認: " + gap_item(gap) + "はテキストソースではありません（種類: " + gap.detail + "）";
        case ObsGap::Kind::image:
            return "OBSの確認（ヒント）: " + gap.detail + "を表示する画像ソースがありません";
        default:
            return "OBSの確認: " + gap_item(gap) + "がありません";
    }
}

asio::awaitable<std::string> check_obs_setup(ObsApi& client, ObsExpectations expected, std::string prefix) {
    ObsSetupApi* setup = client.setup_requests();
    if (setup == nullptr) co_return std::string();
    std::exception_ptr failure;
    std::vector<ObsGap> gaps;
    try {
        gaps = find_obs_gaps(co_await read_inventory(*setup), expected);
    } catch (const boost::system::system_error& e) {
        // A cancelled task must end as cancelled, so this one code goes on to the caller; other
        // errors become a printed line and an empty status.
        if (e.code() == asio::error::operation_aborted) throw;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        console_line(prefix + "OBSの準備を確かめられませんでした: " + console_message(failure));
        co_return std::string();
    }
    for (const ObsGap& gap : gaps) console_line(prefix + obs_gap_line(gap));
    co_return obs_gaps_status(gaps);
}

asio::awaitable<std::string> check_obs_setup_apart(ObsFactory factory, ConfigFields settings,
                                                   std::filesystem::path base_dir, std::string prefix) {
    const auto executor = co_await asio::this_coro::executor;
    // Declared outside the try because the close below needs it and a handler cannot co_await. It
    // stays empty when the factory throws, and then there is nothing to close.
    std::optional<ObsSession> session;
    std::string status;
    try {
        session.emplace(factory, executor, settings.obs_port, settings.obs_password);
        // A client without set-up requests is not even connected.
        if (session->client()->setup_requests() == nullptr) co_return std::string();
        co_await session->connect();
        // Failed requests are caught and printed inside this call, so they do not reach the
        // handlers below and are not printed twice. Those handlers serve the making of the client,
        // the connect and the building of the expectations.
        status = co_await check_obs_setup(*session->client(), ObsExpectations::from_settings(settings, base_dir), prefix);
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        console_line(prefix + "OBSの準備を確かめられませんでした: " + console_message(std::current_exception()));
    } catch (...) {
        console_line(prefix + "OBSの準備を確かめられませんでした: " + console_message(std::current_exception()));
    }
    // Reached after a failed connect as well as after a finished check. close returns its error
    // instead of throwing it, so the status already gained is not lost.
    if (session) co_await session->close();
    co_return status;
}

}  // namespace wendrel
