#pragma once

#include "Models/config_model.h"
#include "Models/credential_store.h"
#include "utils/file_ops.h"

#include <boost/json/object.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace wendrel {

// The platform's line end, used between the lines of the settings file.
#ifdef _WIN32
inline constexpr std::string_view kPlatformLineEnd = "\r\n";
#else
inline constexpr std::string_view kPlatformLineEnd = "\n";
#endif

// base/config/settings.json
std::filesystem::path settings_file_path(const std::filesystem::path& base_dir);

// Reads the settings file: its top-level object, or an empty object when the
// file is missing, unreadable, not UTF-8 (a byte-order mark included), not
// JSON or not an object. Silent.
boost::json::object load_settings_object(const std::filesystem::path& base_dir);
// The same through the file-operations seam, so tests can make the read fail.
boost::json::object load_settings_object(const std::filesystem::path& base_dir, FileOps& files);

// The exact text of the settings file for the given members.
std::string settings_json_text(const boost::json::object& dict,
                               std::string_view line_end = kPlatformLineEnd);

// After from_dict: when the store holds the password entry it replaces the
// model's password. A store that can't be read prints one console line and
// leaves the model's password as the file gave it.
void load_password_from_store(ConfigModel& model, CredentialStore& store);

// The saved settings as the studio loads them at start: the settings file
// (its defaults when it can't be used), then the password from the store as
// load_password_from_store takes it. Reads only. Never fails; may wait for
// the store.
std::unique_ptr<ConfigModel> load_config_model(const std::filesystem::path& base_dir, CredentialStore& store);

// What the start of the control window did with the password that an older
// settings file still holds in its member `obs_password`.
struct PasswordMove {
    enum class Outcome {
        none,   // the file holds no password (or can't be read at all)
        moved,  // in the credential store now (or the store's own entry,
                // which counts over the file's, was kept), and taken out of
                // the file
        kept,   // the store could not take it, or the file could not be
                // rewritten: the file is exactly as it was
    };
    Outcome outcome = Outcome::none;
    // kept: why, in English; never the password.
    std::string reason;
};

// The saved settings with the password as load_config_model gives them.
struct StartSettings {
    std::unique_ptr<ConfigModel> model;
    PasswordMove password_move;
};

// load_config_model, and then the move of an older file's password: when
// the file holds `obs_password` and the store has no entry, the password is
// written to the store; once the store holds one, the member is taken out of
// the file's text (every other byte stays) by the atomic replace of every
// save, with settings_file_mutex() held. When the store can't be read or
// written, or the file can't be replaced, the file stays as it is and the
// model keeps the file's password for this run. One console line for a move
// made or refused. Never fails; may wait for the store.
StartSettings load_settings_at_start(const std::filesystem::path& base_dir, CredentialStore& store,
                                     FileOps& files = real_file_ops());

// The save: the password stored (non-empty) or removed (empty), then, with
// settings_file_mutex() held, to_dict taken in one locked step, config/
// created and the file written through a temporary file in config/ and
// renamed over the old one. Throws on failure: CredentialStoreError for the store,
// AppError of kind file_not_writable for the file step (folder, write or
// rename); a failed write leaves the old file whole.
void write_settings_file(const std::filesystem::path& base_dir, const ConfigModel& model,
                         CredentialStore& store, FileOps& files = real_file_ops());

// Held across every write of the settings file, and across the read and the
// write of a change of the saved tally, so that the save button and the
// saved tally never interleave: two writes through one temporary file, or a
// tally merged into a file that a save has replaced meanwhile. The model's
// lock may be taken while it is held, never the other way round.
std::mutex& settings_file_mutex();

// The writing of the file step alone, with settings_file_mutex() held by the
// caller: config/ created, `text` written through a temporary file in config/
// and renamed over the old file. Throws AppError of kind file_not_writable; a
// failed write leaves the old file whole.
void replace_settings_text(const std::filesystem::path& base_dir, std::string_view text, FileOps& files);

}  // namespace wendrel
