/*
 * Replaces a file by way of a temporary one, trying again after permission failures, with all file
 * access and waiting done through the caller's `files` and `sleep`.
 */
#include "utils/save_with_retry.h"

#include <exception>
#include <stdexcept>
#include <system_error>

namespace wendrel {

void save_with_retry(FileOps& files, const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::span<const unsigned char> bytes, int attempts, std::chrono::duration<double> interval,
                     const std::function<void(std::chrono::duration<double>)>& sleep) {
    // With no pass through the loop, last_failure would still be null at the final rethrow, which
    // needs a real exception.
    if (attempts < 1) throw std::invalid_argument("a save needs at least one attempt");
    std::exception_ptr last_failure;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        try {
            files.write_file(temporary, bytes);
            if (files.exists(target)) files.remove_file(target);
            files.rename_file(temporary, target);
            return;
        } catch (const std::system_error& e) {
            if (!is_permission_failure(e.code())) throw;
            last_failure = std::current_exception();
        }
        // Caught separately so that a failed cleanup doesn't displace the stored failure or end
        // the retries.
        try {
            if (files.exists(temporary)) files.remove_file(temporary);
        } catch (const std::exception&) {
            // the next attempt writes it again
        }
        // The wait grows linearly: an interval of 0.5 s gives 0.5, 1.0, then 1.5 s.
        sleep(interval * attempt);
    }
    std::rethrow_exception(last_failure);
}

}  // namespace wendrel
