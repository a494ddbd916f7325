#include "studio/model/region_search.h"

#include "infrastructure/recognition/image_match.h"
#include "support/frames.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace wendrel {
namespace {

const cv::Size kFullHd(1920, 1080);

TEST(RegionEnds, AMovedRegionKeepsTheFormOfEachEnd) {
    const struct {
        const char* what;
        Coordinate region;
        cv::Point shift;
        Coordinate moved;
    } cases[] = {
        {"counted from the start", {40, 140, 760, 1160}, {-10, 40}, {80, 180, 750, 1150}},
        {"counted from the far edges", {-120, -20, -440, -40}, {10, -30}, {-150, -50, -430, -30}},
        {"a negative end that reaches the far edge", {-120, -20, 100, 200}, {0, 20}, {-100, 1080, 100, 200}},
        {"a negative end moved before the frame", {-20, 1080, 0, 10}, {0, -1070}, {-1090, 10, 0, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Coordinate moved = moved_region(c.region, c.shift, kFullHd);
        EXPECT_EQ(moved, c.moved);
        // The cut moves with the region, wherever the frame holds it.
        const cv::Rect before = region_rect(c.region, kFullHd);
        const cv::Rect after = region_rect(moved, kFullHd);
        if (after.area() == before.area() && !after.empty()) {
            EXPECT_EQ(after.tl(), before.tl() + c.shift);
        }
    }
}

class ProposeRegion : public ::testing::Test {
protected:
    ProposeRegion() {
        frame_ = testing::blank_screen();
        templ_ = testing::template_picture("recogBattle.jpg");  // 240x64
    }
    void paste_at(cv::Point at) { templ_.copyTo(frame_(cv::Rect(at, templ_.size()))); }

    cv::Mat frame_;
    cv::Mat templ_;
};

TEST_F(ProposeRegion, ARegionBesideItsTemplateIsMovedOntoIt) {
    const struct {
        const char* what;
        Coordinate region;
        cv::Point mark;
        cv::Point shift;
    } cases[] = {
        // A tight region (less than twice the template) is centred on it.
        {"region 40 px below the mark", {920, 1020, 1480, 1880}, {1490, 898}, {0, -40}},
        {"region 100 px right and 20 px up", {940, 1040, 1515, 1915}, {1495, 978}, {-100, 20}},
        // A wide region moves just far enough to hold it, with a margin.
        {"wide region, mark past its left edge", {900, 1075, 600, 1500}, {560, 950}, {-56, 0}},
        // Never past the frame's edge, where the cut would be clipped.
        {"mark in the frame's corner", {900, 1000, 1300, 1700}, {1680, 1016}, {220, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame_ = testing::blank_screen();
        paste_at(c.mark);
        const cv::Rect cut = region_rect(c.region, frame_.size());
        ASSERT_LT(testing::best_score(frame_(cut), templ_), 0.9) << "the region must miss the mark";
        const std::optional<RegionProposal> p = propose_region(frame_, templ_, c.region, 0.9);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->shift, c.shift);
        EXPECT_EQ(p->region, moved_region(c.region, c.shift, frame_.size()));
        EXPECT_GE(p->score, 0.99);
        EXPECT_GE(testing::best_score(frame_(region_rect(p->region, frame_.size())), templ_), 0.99);
    }
}

TEST_F(ProposeRegion, NothingIsProposedWithoutAGoodPlaceToMoveTo) {
    const Coordinate region{960, 1060, 1480, 1880};
    // No mark anywhere.
    EXPECT_FALSE(propose_region(frame_, templ_, region, 0.9));
    // A mark too far away (beyond the neighbourhood searched).
    paste_at({100, 100});
    EXPECT_FALSE(propose_region(frame_, templ_, region, 0.9));
    // A mark nearer to where another test of the template looks.
    frame_ = testing::blank_screen();
    paste_at({1490, 900});
    const std::vector<cv::Rect> others{cv::Rect(1480, 880, 400, 110)};
    EXPECT_FALSE(propose_region(frame_, templ_, region, 0.9, others));
    EXPECT_TRUE(propose_region(frame_, templ_, region, 0.9));
    // A template of one colour never counts as found.
    const cv::Mat flat(80, 380, CV_8UC3, cv::Scalar(90, 90, 90));
    EXPECT_FALSE(propose_region(frame_, flat, region, 0.9));
    // A region that selects nothing has no neighbourhood.
    EXPECT_FALSE(propose_region(frame_, templ_, {960, 960, 1480, 1880}, 0.9));
}

}  // namespace
}  // namespace wendrel
