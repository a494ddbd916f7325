#pragma once

#include "studio/model/studio_model.h"
#include "utils/encoded_frame.h"
#include "utils/lazy_frame.h"

#include <opencv2/core/mat.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendrel {

// Scores the studio's frame on a thread of its own, so that a window only
// draws. It holds one frame, the regions as edited and the state a dry tick
// starts from; each change asks for an evaluation (StudioModel::evaluate on a
// copy of the model), and only the latest ask counts: a frame or an edit that
// comes while one is evaluated replaces whatever waited.
//
// Frames have a source, a number the caller gives: a picture set by the
// caller, or a stream whose frames are offered as they come. Only frames of
// the source being followed are taken, so a late frame of a stream that was
// left behind is dropped here, and a caller that checks the source of each
// result can drop a result of such a frame that was already under way.
class StudioScorer {
public:
    // What one evaluation found, and on what.
    struct Result {
        std::uint64_t source = 0;
        std::uint64_t frame_serial = 0;  // one more for every frame taken
        std::uint64_t revision = 0;      // the latest change it reflects
        bool live = false;               // the frame was offered by a stream
        cv::Mat frame;                   // shares the frame's pixels; empty when none
        Evaluation evaluation;           // proposals are not searched on live frames
        // Why a stream's frame could not be decoded (the frame before is
        // kept then); empty when it was.
        std::string frame_problem;
    };
    // Called on the scorer's thread.
    using OnResult = std::function<void(Result)>;

    // Starts the thread; evaluates once at start (no frame).
    StudioScorer(std::filesystem::path base_dir, OnResult on_result, FileOps& files = real_file_ops());
    // Joins the thread after the evaluation under way, if any.
    ~StudioScorer();
    StudioScorer(const StudioScorer&) = delete;
    StudioScorer& operator=(const StudioScorer&) = delete;

    // All from any thread. Those that ask for an evaluation return the
    // revision number of the change; a result with that revision or a later
    // one reflects it.

    // A frame of the given source (a picture, or the frame a stream stopped
    // at); no stream's frames are taken after it.
    std::uint64_t set_frame(std::uint64_t source, cv::Mat frame);
    // Frames offered for this source are taken from now on.
    void follow(std::uint64_t source);
    // A frame of a stream: taken (true) when its source is followed. An
    // encoded frame is decoded on the scorer's thread, and only when an
    // evaluation takes it: one replaced while it waited is never decoded.
    bool offer(std::uint64_t source, cv::Mat frame);
    bool offer(std::uint64_t source, EncodedFrame frame);
    std::uint64_t set_regions(RegionTable regions);
    // The table as the file holds it, after a save or a reading of the file
    // (what the health check calls unsaved); the file's at start.
    std::uint64_t set_saved(RegionTable saved);
    // No value: the state the frame suggests (informative_from).
    std::uint64_t set_from(std::optional<ScreenState> from);
    // The template files may have changed: evaluate again.
    std::uint64_t refresh();
    // Whether an evaluation keeps what the next one can use (by default);
    // without, each starts from nothing (for measuring what keeping saves).
    void keep_work(bool keep);

private:
    std::uint64_t changed();  // with the lock held
    void run();
    bool take_offered(std::uint64_t source, LazyFrame frame);  // with the lock held

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::uint64_t revision_ = 1;  // the start asks for one evaluation
    std::uint64_t evaluated_ = 0;
    std::uint64_t source_ = 0;
    std::optional<std::uint64_t> followed_;
    LazyFrame frame_;  // decoded on the scorer's thread only
    std::uint64_t frame_serial_ = 0;
    bool live_ = false;
    std::optional<RegionTable> regions_;  // the file's table until set
    std::optional<RegionTable> saved_;    // the same
    std::optional<ScreenState> from_ = ScreenState::OTHER;
    bool keep_work_ = true;
    bool templates_changed_ = false;

    StudioModel model_;  // used on the thread only
    OnResult on_result_;
    std::thread thread_;  // last: starts when all above is ready
};

}  // namespace wendrel
