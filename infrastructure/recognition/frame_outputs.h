#pragma once

#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

namespace wendrel {

// Writes frames and parts of frames to disk as image files, through the file
// seam: party crops and snapshots in place, the selection strip through a
// temporary file beside it with retries of permission failures. Knows no
// region table and no base directory: every target is a full path, and its
// extension names the image format (".jpg" gives JPEG, encoder's defaults).
//
// Errors: a target whose extension names no image format, or an image the
// encoder refuses, throws std::runtime_error before anything is written; a
// folder that can't be created or a file that can't be written throws
// AppError(file_not_writable) naming the target, with the file system's
// failure nested in it. Used on one thread at a time (the worker's).
class FrameOutputs {
public:
    using Sleeper = std::function<void(std::chrono::duration<double>)>;

    // `files` must outlive this object.
    explicit FrameOutputs(FileOps& files = real_file_ops());

    // Encodes the image, creates the target's folder with its parents and
    // writes the file in place (no temporary file, no retry): a failed write
    // may leave it empty or partly written.
    void write_in_place(const cv::Mat& image, const std::filesystem::path& target);

    // Saves the image through "<stem>.tmp<ext>" beside the target, so that a
    // reader finds the old file, none or the new one, never a partial one.
    // The folder is created first (its failure passes at once). A permission
    // failure (see is_permission_failure) waits interval_sec * attempt and
    // tries again, `retries` times in all (at least one); the last one is
    // rethrown. Any other failure passes at once and leaves the temporary
    // file.
    void write_with_retry(const cv::Mat& image, const std::filesystem::path& target, int retries,
                          double interval_sec);
    // The same with the image already encoded (encode()).
    void write_encoded_with_retry(std::span<const unsigned char> bytes, const std::filesystem::path& target,
                                  int retries, double interval_sec);

    // The bytes of the image as a file of the target's extension, with the
    // errors of the writes above.
    static std::vector<unsigned char> encode(const cv::Mat& image, const std::filesystem::path& target);

    // The waits between attempts; a plain sleep of the calling thread unless
    // a test replaces it.
    void set_sleep(Sleeper sleep) { sleep_ = std::move(sleep); }

private:
    void create_folder_of(const std::filesystem::path& target);
    void save(std::span<const unsigned char> bytes, const std::filesystem::path& target, int retries,
              double interval_sec);

    FileOps* files_;
    Sleeper sleep_;
};

}  // namespace wendrel
