// The saved tally: how long a change of the tally takes to reach
// config/settings.json, and what one write costs.
//
// BM_TallyChangeToDisk runs the real writer with the real clock and files in
// a temporary folder and reports, per change, the time from the change to
// the rename of the new file over the old one ("x_bound": that time over the
// 1 s within which a change must be on disk). BM_TallyWrite is the write
// alone (read the file, merge, write the temporary file, rename), with the
// file's size in bytes ("bytes").
#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "Models/tally_file.h"
#include "Controller/results/tally_writer.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

using wendrel::ConfigFields;
using wendrel::ConfigModel;
using wendrel::FileOps;

// A change must be on disk within this time.
constexpr double kBoundSeconds = 1.0;

// Real files; tells when the settings file has been replaced.
class RenameSignal : public FileOps {
public:
    void rename_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        FileOps::rename_file(from, to);
        std::lock_guard<std::mutex> guard(mutex_);
        ++renames_;
        renamed_.notify_all();
    }
    void wait_for(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        renamed_.wait(lock, [&] { return renames_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable renamed_;
    int renames_ = 0;
};

// A file as a streamer's would be: every member set.
void write_full_settings(const std::filesystem::path& base) {
    ConfigFields f;
    f.obs_port = "4455";
    f.obs_source_name = "ゲームキャプチャ";
    f.select_scene_source_name = "選出画面";
    f.battle_scene_source_name = "対戦画面";
    f.other_scene_source_name = "その他";
    f.win_count = 123;
    f.lose_count = 45;
    wendrel::replace_settings_text(base, wendrel::settings_json_text(wendrel::fields_to_dict(f)),
                                   wendrel::real_file_ops());
}

void BM_TallyChangeToDisk(benchmark::State& state) {
    wendrel::testing::TempDir dir;
    write_full_settings(dir.path());
    ConfigModel model;
    RenameSignal files;
    wendrel::TallyWriter writer(dir.path(), model, {}, files);
    int renames = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model.with_lock([](ConfigFields& f) { ++f.win_count; });
        writer.changed();
        files.wait_for(++renames);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        total += took.count();
    }
    state.counters["x_bound"] = total / static_cast<double>(state.iterations()) / kBoundSeconds;
}
BENCHMARK(BM_TallyChangeToDisk)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TallyWrite(benchmark::State& state) {
    wendrel::testing::TempDir dir;
    write_full_settings(dir.path());
    std::int64_t win = 0;
    for (auto _ : state) {
        wendrel::write_tallies_to_settings_file(dir.path(), ++win, 45);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(wendrel::settings_file_path(dir.path())));
}
BENCHMARK(BM_TallyWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
