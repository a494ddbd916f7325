#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace wendrel {

// The fields of the settings and counters record, in file order.
struct ConfigFields {
    std::string obs_port;
    std::string obs_password;
    std::string obs_source_name;
    std::string select_scene_source_name;
    std::string battle_scene_source_name;
    std::string other_scene_source_name;
    std::int64_t capture_interval_ms = 3000;
    std::int64_t win_count = 0;
    std::int64_t lose_count = 0;
    std::int64_t battle_time_minutes = 20;
    // The lighter pace: a pass that sees nothing of the game waits longer
    // before the next screenshot. Off unless the file holds true.
    bool light_pace = false;

    bool operator==(const ConfigFields&) const = default;
};

// The settings and counters record shared by the UI thread and the worker.
// Every access goes through with_lock (or one of the helpers built on it),
// which holds the model's own lock for that access alone.
class ConfigModel {
public:
    ConfigModel() = default;
    explicit ConfigModel(ConfigFields fields) : fields_(std::move(fields)) {}
    ConfigModel(const ConfigModel&) = delete;
    ConfigModel& operator=(const ConfigModel&) = delete;

    // Builds a record from the top-level object of the settings file:
    // members converted by field type, absent or unconvertible members give
    // the default, unknown members are ignored.
    static std::unique_ptr<ConfigModel> from_dict(const boost::json::object& dict);
    static ConfigFields fields_from_dict(const boost::json::object& dict);

    // The members of the settings file (no password), in field order,
    // taken in one locked step (fields_to_dict).
    boost::json::object to_dict() const;

    // Runs f with the fields under the lock and returns its result. f must not
    // wait, send a request, touch a file or take another lock.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::forward<F>(f)(fields_);
    }
    template <class F>
    decltype(auto) with_lock(F&& f) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::forward<F>(f)(static_cast<const ConfigFields&>(fields_));
    }

    // A copy of all ten fields, taken in one locked step.
    ConfigFields snapshot() const;

private:
    mutable std::mutex mutex_;
    ConfigFields fields_;
};

// The members of to_dict for the given fields: the nine of every file, then
// "light_pace": true when it is on (a file without it has the usual pace).
boost::json::object fields_to_dict(const ConfigFields& fields);

}  // namespace wendrel
