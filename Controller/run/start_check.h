#pragma once

// What a run needs before it connects, read from the settings and the data
// folder the way the run reads them, and said in the one Japanese line the
// window's status shows: at the window's start (what the data folder lacks)
// and at 起動, where a port that is no port or a missing region whose
// absence would end the run (the table of what a run reads, run_inputs.h)
// keeps the run from starting at all. Missing templates and the regions of
// the tests only make those tests miss: the run starts, and its status names
// the miss as it comes.
//
// Free functions without state; they read files on the caller's thread (the
// UI thread: one small JSON file and a few file tests) and never throw for a
// missing, unreadable or malformed file (the region loader's console line
// aside).

#include "utils/file_ops.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wendrel {

// The status line of a port text that is no port (integer text of 1 to
// 65535, the settings' rule for numbers): "ポートが空です。…" or
// "ポート「{text}」は 1～65535 の数ではありません。"; empty for a port.
std::string port_fault(std::string_view port_text);

struct DataFolderCheck {
    // config/coordinate.json is missing, unreadable, or holds none of the
    // regions a run reads.
    bool no_regions = false;
    // image/ is missing or holds none of the templates a run reads.
    bool no_templates = false;
    // The regions whose absence ends a run that the file lacks, in the
    // table's order (all of them when no_regions).
    std::vector<std::string> missing_needed;

    // Every region whose absence would end the run is there.
    bool run_can_start() const { return missing_needed.empty(); }
};

// Reads base/config/coordinate.json through the region loader and looks for
// the templates in base/image/.
DataFolderCheck check_data_folder(const std::filesystem::path& base_dir, FileOps& files = real_file_ops());

// The status line of what the data folder lacks, naming WendrelStudio, where
// it is made: "領域とテンプレートがありません。WendrelStudio で作成してください。",
// "領域がありません（config/coordinate.json）。…", "テンプレートがありません（image/）。…",
// or the needed regions that are missing, numbered names taken together
// ("領域 myPokemon、pokecrop1～6 がありません。…"). Empty when nothing is
// missing.
std::string data_folder_text(const DataFolderCheck& check);

// Why 起動 starts no run: the port's fault, else, where a region whose
// absence would end the run is missing, what the data folder lacks. Empty
// when the run may start (templates and the tests' regions may still be
// missing: those tests miss, and the run says so as it goes).
std::string start_refusal(std::string_view port_text, const DataFolderCheck& check);

// Names as one list: "a、b、c", runs of three or more names that differ only
// in a number counting up by one written as "pokecrop1～6".
std::string name_list(const std::vector<std::string>& names);

}  // namespace wendrel
