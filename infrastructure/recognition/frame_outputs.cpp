/*
 * Turns pictures into image-file bytes in memory and hands them to the file seam, so a picture
 * that can't be encoded never touches its target file. An in-place write goes straight to the
 * target, while the retrying writes share one path that saves through a temporary name. Failures
 * of the file seam leave as an AppError naming the target; encoding failures stay plain runtime
 * errors.
 */
#include "infrastructure/recognition/frame_outputs.h"

#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/save_with_retry.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// An output file that can't be written: an AppError naming the file, with the
// file system's failure (and its error code) nested in it.
[[noreturn]] void throw_not_writable(const fs::path& target, const std::system_error& failure) {
    // Call this only from inside a catch block: throw_with_nested picks up the exception being
    // handled, which is how the error code stays reachable.
    std::throw_with_nested(AppError(ErrorKind::file_not_writable, path_to_utf8(target),
                                    "cannot write " + path_to_utf8(target) + ": " + failure.what()));
}

std::vector<unsigned char> encode_by_extension(const cv::Mat& image, const fs::path& target) {
    const std::string ext = path_to_utf8(target.extension());
    // std::filesystem sees no extension in "strip", nor in ".jpg", whose leading dot belongs to
    // the stem.
    if (ext.empty())
        throw std::runtime_error("cannot save " + path_to_utf8(target) + ": the name has no image extension");
    std::vector<unsigned char> bytes;
    bool ok = false;
    try {
        // The encoder can fail by throwing or by returning false; both end as the same kind of
        // error.
        ok = cv::imencode(ext, image, bytes);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot encode " + path_to_utf8(target) + " as \"" + ext + "\": " + e.what());
    }
    if (!ok) throw std::runtime_error("cannot encode " + path_to_utf8(target) + " as \"" + ext + "\"");
    return bytes;
}

// "<stem>.tmp<ext>" beside the target: what a save writes before renaming.
fs::path temporary_of(const fs::path& target) {
    fs::path temp_path = target;
    // "strip.jpg" becomes "strip.tmp.jpg": the extension stays last, so the name still selects the
    // same image format.
    temp_path.replace_filename(
        path_from_utf8(path_to_utf8(target.stem()) + ".tmp" + path_to_utf8(target.extension())));
    return temp_path;
}

}  // namespace

FrameOutputs::FrameOutputs(FileOps& files)
    : files_(&files), sleep_([](std::chrono::duration<double> d) { std::this_thread::sleep_for(d); }) {}

void FrameOutputs::write_in_place(const cv::Mat& image, const fs::path& target) {
    const std::vector<unsigned char> bytes = encode_by_extension(image, target);
    try {
        files_->create_directories(target.parent_path());
        files_->write_file(target, bytes);
    } catch (const std::system_error& e) {
        throw_not_writable(target, e);
    }
}

std::vector<unsigned char> FrameOutputs::encode(const cv::Mat& image, const fs::path& target) {
    return encode_by_extension(image, target);
}

void FrameOutputs::create_folder_of(const fs::path& target) {
    const fs::path folder = target.parent_path();
    try {
        // A bare file name has an empty parent path and needs no folder.
        if (!folder.empty() && !files_->exists(folder)) files_->create_directories(folder);
    } catch (const std::system_error& e) {
        throw_not_writable(target, e);
    }
}

void FrameOutputs::write_with_retry(const cv::Mat& image, const fs::path& target, int retries, double interval_sec) {
    // Checked before the folder is created, so a bad count leaves nothing on disk.
    if (retries < 1) throw std::invalid_argument("a save needs at least one attempt");
    create_folder_of(target);
    // The folder already exists if encoding throws here, and that error names the temporary file,
    // not the target.
    save(encode_by_extension(image, temporary_of(target)), target, retries, interval_sec);
}

void FrameOutputs::write_encoded_with_retry(std::span<const unsigned char> bytes, const fs::path& target, int retries,
                                            double interval_sec) {
    if (retries < 1) throw std::invalid_argument("a save needs at least one attempt");
    create_folder_of(target);
    save(bytes, target, retries, interval_sec);
}

void FrameOutputs::save(std::span<const unsigned char> bytes, const fs::path& target, int retries,
                        double interval_sec) {
    try {
        // Whatever system error is left after the attempts is reported against the target, even
        // when the temporary file caused it.
        save_with_retry(*files_, temporary_of(target), target, bytes, retries, std::chrono::duration<double>(interval_sec),
                        sleep_);
    } catch (const std::system_error& e) {
        throw_not_writable(target, e);
    }
}

}  // namespace wendrel
