#pragma once

#include "Models/config_model.h"
#include "infrastructure/obs/obs_messages.h"
#include "infrastructure/obs/obs_api.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// The text inputs the overlay writes, in this order.
inline constexpr const char* kOverlayTextNames[] = {"win", "lose", "time"};
// The files of output/ that image inputs of the overlay show, in this order.
inline constexpr const char* kOverlayImageFiles[] = {"myParty.jpg", "opoParty.jpg", "outputSensyutu.jpg"};

// What the program needs of OBS, from the settings and the base directory.
struct ObsExpectations {
    // The recognition source; empty: not looked for (the settings lack it).
    std::string source;
    // The scenes named in the settings, without the empty ones, each once.
    std::vector<std::string> scenes;
    // The absolute paths of the overlay's files under output/, as OBS is
    // given them (UTF-8, "/" between folders).
    std::vector<std::string> image_files;
    // The tallies, for the texts of "win" and "lose" when they are made.
    std::int64_t win_count = 0;
    std::int64_t lose_count = 0;

    static ObsExpectations from_settings(const ConfigFields& settings, const std::filesystem::path& base_dir);
};

// What OBS has, as the set-up requests tell it.
struct ObsInventory {
    std::vector<ObsInputEntry> inputs;
    ObsSceneList scenes;
    // The image inputs ("image_source") and the "file" each shows ("" when
    // it has none).
    struct ImageInput {
        std::string name;
        std::string file;
    };
    std::vector<ImageInput> images;

    bool has_scene(std::string_view name) const;
    // An input or a scene of that name: OBS gives both from one set of names.
    bool has_source(std::string_view name) const;
    const ObsInputEntry* input(std::string_view name) const;
};

// GetInputList, GetSceneList, and GetInputSettings of each image input.
// Errors: the requests' (ObsError, ObsRefused).
boost::asio::awaitable<ObsInventory> read_inventory(ObsSetupApi& obs);

// A text kind of any platform, by its unversioned kind (FreeType 2 on Linux
// and macOS, GDI+ on Windows).
bool is_text_kind(std::string_view unversioned_kind);
// Whether `shown` (an image input's "file") names the file `expected`:
// "\" and "/" alike, "." and ".." resolved; on Windows without regard to
// ASCII case.
bool same_obs_file(std::string_view shown, std::string_view expected);

// One thing the program needs that OBS lacks.
struct ObsGap {
    enum class Kind {
        source,    // no input or scene named as the recognition source
        text,      // no input "win", "lose" or "time"
        not_text,  // the input of that name is of another kind (`detail`)
        scene,     // no scene of a name of the settings
        image,     // no image input shows the file (a hint: the overlay lacks a picture)
    };
    Kind kind = Kind::source;
    std::string name;    // the source, input or scene; for image, the file's name under output/
    std::string detail;  // not_text: the input's kind; image: the file's full path

    bool hint() const { return kind == Kind::image; }
    bool operator==(const ObsGap&) const = default;
};

// What OBS lacks, faults first in the order of the checks (source, texts,
// scenes), then the hints (images); empty when nothing.
std::vector<ObsGap> find_obs_gaps(const ObsInventory& inventory, const ObsExpectations& expected);

// The one short status line for the faults among the gaps; empty when there
// are none (hints only go to the console):
//   "OBSに{item}がありません", "OBSに{item}ほか{n}件がありません",
//   "OBSの「win」はテキストソースではありません（ほか{n}件）".
std::string obs_gaps_status(const std::vector<ObsGap>& gaps);
// The console line naming one gap.
std::string obs_gap_line(const ObsGap& gap);

// The check as a program makes it once connected: reads what OBS has,
// prints one console line per gap, each prefixed with `prefix`, and gives
// obs_gaps_status. A request that fails is printed ("OBSの準備を確かめられ
// ませんでした: …") and gives an empty status: the check never ends the
// caller's work. A client without set-up requests is not looked at. Never
// throws, but for the cancellation of the calling task.
boost::asio::awaitable<std::string> check_obs_setup(ObsApi& client, ObsExpectations expected,
                                                    std::string prefix = {});

// The same check on a connection of its own, with the port and password
// of `settings`, closed afterwards: for a program whose own connection
// serves something else (the studio's live frames). A connect that fails
// is printed as a failed request is. Never throws, but for cancellation.
boost::asio::awaitable<std::string> check_obs_setup_apart(ObsFactory factory, ConfigFields settings,
                                                          std::filesystem::path base_dir, std::string prefix = {});

}  // namespace wendrel
