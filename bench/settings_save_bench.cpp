// The cost of a durable settings save: the save as it is (the temporary file
// flushed to the disk before the rename, the folder after it) against the
// same save without the two flushes, taken in turn in every iteration on the
// same disk, so both see the same conditions.
//
// Reports "durable_ms" and "plain_ms" (wall time per save, the flushes wait
// for the disk rather than the CPU) and "x_plain", their ratio. The files go
// to a folder under the current directory (a temporary folder may be kept
// in memory, where a flush costs nothing); WENDREL_BENCH_DIR names another.
#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "support/in_memory_credential_store.h"
#include "utils/file_ops.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The file operations as they were before the saves were made durable.
class WithoutFlushes : public wendrel::FileOps {
public:
    void sync_file(const fs::path&) override {}
    void sync_folder(const fs::path&) override {}
};

void BM_SettingsSave(benchmark::State& state) {
    const char* where = std::getenv("WENDREL_BENCH_DIR");
    const fs::path base = (where != nullptr ? fs::path(where) : fs::current_path()) / "settings_save_bench";
    fs::create_directories(base);
    wendrel::testing::InMemoryCredentialStore store;
    WithoutFlushes without_flushes;
    wendrel::ConfigModel model(wendrel::ConfigFields{"4455", "", "ゲーム", "選出", "バトル", "その他", 3000, 0, 0, 20});

    using Clock = std::chrono::steady_clock;
    Clock::duration durable{}, plain{};
    std::int64_t n = 0;
    for (auto _ : state) {
        model.with_lock([&](wendrel::ConfigFields& f) { f.win_count = ++n; });
        const auto t0 = Clock::now();
        wendrel::write_settings_file(base, model, store);
        const auto t1 = Clock::now();
        wendrel::write_settings_file(base, model, store, without_flushes);
        const auto t2 = Clock::now();
        durable += t1 - t0;
        plain += t2 - t1;
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["durable_ms"] = ms(durable);
    state.counters["plain_ms"] = ms(plain);
    state.counters["x_plain"] = ms(durable) / ms(plain);
    fs::remove_all(base);
}

}  // namespace

BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
