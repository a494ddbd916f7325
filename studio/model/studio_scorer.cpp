/*
 * Callers on other threads store the newest frame, regions and start state under one mutex, and
 * each such change raises a revision number and wakes the worker. The worker copies what is stored
 * into its own model, releases the mutex, then decodes, evaluates and hands the result to the
 * callback. Because decoding and evaluation run unlocked, callers wait only for short copies, and
 * changes made meanwhile merge into the next pass.
 */
#include "studio/model/studio_scorer.h"

#include "utils/app_error.h"

#include <exception>
#include <utility>

namespace wendrel {

StudioScorer::StudioScorer(std::filesystem::path base_dir, OnResult on_result, FileOps& files)
    : model_(std::move(base_dir), files), on_result_(std::move(on_result)), thread_([this] { run(); }) {}

StudioScorer::~StudioScorer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The flag is set under the mutex, so the worker either sees it before it waits or is woken
    // here; an evaluation under way still delivers its result before the join returns.
    wake_.notify_all();
    thread_.join();
}

std::uint64_t StudioScorer::changed() {
    // Waking before the increment loses nothing: the caller holds the mutex, so the worker can't
    // test its condition until the new number is in place.
    wake_.notify_all();
    return ++revision_;
}

std::uint64_t StudioScorer::set_frame(std::uint64_t source, cv::Mat frame) {
    std::lock_guard lock(mutex_);
    // With no source followed, the comparison in take_offered fails for whatever number a late
    // stream frame brings.
    followed_.reset();
    source_ = source;
    frame_ = LazyFrame(std::move(frame));
    ++frame_serial_;
    live_ = false;
    return changed();
}

void StudioScorer::follow(std::uint64_t source) {
    std::lock_guard lock(mutex_);
    followed_ = source;
}

bool StudioScorer::offer(std::uint64_t source, cv::Mat frame) {
    std::lock_guard lock(mutex_);
    return take_offered(source, LazyFrame(std::move(frame)));
}

bool StudioScorer::offer(std::uint64_t source, EncodedFrame frame) {
    std::lock_guard lock(mutex_);
    return take_offered(source, LazyFrame(std::move(frame)));
}

bool StudioScorer::take_offered(std::uint64_t source, LazyFrame frame) {
    if (followed_ != source) return false;
    source_ = source;
    frame_ = std::move(frame);
    ++frame_serial_;
    live_ = true;
    changed();
    return true;
}

std::uint64_t StudioScorer::set_regions(RegionTable regions) {
    std::lock_guard lock(mutex_);
    regions_ = std::move(regions);
    return changed();
}

std::uint64_t StudioScorer::set_saved(RegionTable saved) {
    std::lock_guard lock(mutex_);
    saved_ = std::move(saved);
    return changed();
}

std::uint64_t StudioScorer::set_from(std::optional<ScreenState> from) {
    std::lock_guard lock(mutex_);
    from_ = from;
    return changed();
}

std::uint64_t StudioScorer::refresh() {
    std::lock_guard lock(mutex_);
    templates_changed_ = true;
    return changed();
}

void StudioScorer::keep_work(bool keep) {
    std::lock_guard lock(mutex_);
    // Asks for no evaluation; the setting takes effect at the next one.
    keep_work_ = keep;
}

void StudioScorer::run() {
    cv::Mat decoded;  // the frame evaluated last
    std::uint64_t decoded_serial = 0;
    for (;;) {
        Result result;
        LazyFrame frame;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || evaluated_ != revision_; });
            if (stopping_) return;
            // Marked as done before the work starts, so a change during it makes the numbers
            // differ again. If revision 1 is being evaluated while 2, 3 and 4 arrive, one more
            // pass covers them and reports 4.
            evaluated_ = revision_;
            result.source = source_;
            result.frame_serial = frame_serial_;
            result.revision = revision_;
            result.live = live_;
            frame = frame_;
            if (regions_) model_.use_regions(*regions_);
            if (saved_) model_.use_saved(*saved_);
            model_.from = from_;
            if (std::exchange(templates_changed_, false)) model_.templates_changed();
            if (!keep_work_) model_.forget();
        }
        // Decoded here, once per frame: only the frames evaluated are.
        if (result.frame_serial != decoded_serial) {
            try {
                decoded = frame.empty() ? cv::Mat() : frame.full();
                decoded_serial = result.frame_serial;
            } catch (...) {
                result.frame_problem = user_message(std::current_exception());
                // The result names the picture it really carries: if frame 7 fails after 6, it
                // shows 6 with serial 6. decoded_serial stays at 6, so the next pass tries 7 again
                // unless a newer frame has replaced it.
                result.frame_serial = decoded_serial;
            }
        }
        result.frame = decoded;
        model_.set_frame(result.frame);
        model_.search_displaced = !result.live;
        try {
            model_.evaluate();
            result.evaluation = model_.take_evaluation();
        } catch (...) {
            // Not one test could be made; the next change tries again.
            result.evaluation.dry_problem = user_message(std::current_exception());
        }
        // Called without the mutex, so the callback may itself call the setters.
        on_result_(std::move(result));
    }
}

}  // namespace wendrel
