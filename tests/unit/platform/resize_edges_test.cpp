// Which edge or corner a press resizes: a border of six pixels along each edge, taken by a corner
// within twenty pixels of it.
#include "platform/resize_edges.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace qm::platform {
namespace {

struct PointCase {
  int x;
  int y;
  std::optional<ResizeEdge> edge;
};

TEST(ResizeEdges, APressResizesFromTheEdgeOrCornerUnderItAndNowhereElse) {
  constexpr int kWidth = 1000;
  constexpr int kHeight = 700;
  const std::vector<PointCase> cases = {
      // Inside the border: the page's.
      {500, 350, std::nullopt},
      {6, 6, std::nullopt},
      {993, 693, std::nullopt},
      {500, 6, std::nullopt},
      {6, 350, std::nullopt},
      // The border along each edge, its innermost pixel included.
      {500, 0, ResizeEdge::kNorth},
      {500, 5, ResizeEdge::kNorth},
      {500, 699, ResizeEdge::kSouth},
      {500, 694, ResizeEdge::kSouth},
      {0, 350, ResizeEdge::kWest},
      {5, 350, ResizeEdge::kWest},
      {999, 350, ResizeEdge::kEast},
      {994, 350, ResizeEdge::kEast},
      // The corners, and twenty pixels of each edge beside them.
      {0, 0, ResizeEdge::kNorthWest},
      {19, 2, ResizeEdge::kNorthWest},
      {20, 2, ResizeEdge::kNorth},
      {2, 19, ResizeEdge::kNorthWest},
      {2, 20, ResizeEdge::kWest},
      {999, 0, ResizeEdge::kNorthEast},
      {980, 5, ResizeEdge::kNorthEast},
      {979, 5, ResizeEdge::kNorth},
      {997, 15, ResizeEdge::kNorthEast},
      {0, 699, ResizeEdge::kSouthWest},
      {10, 695, ResizeEdge::kSouthWest},
      {999, 699, ResizeEdge::kSouthEast},
      {994, 680, ResizeEdge::kSouthEast},
      {994, 679, ResizeEdge::kEast},
      // Within twenty pixels of a corner but inside the border: still the page's.
      {10, 10, std::nullopt},
      {990, 690, std::nullopt},
  };
  for (const PointCase& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, kWidth, kHeight), c.edge) << "(" << c.x << ", " << c.y << ")";
  }
}

}  // namespace
}  // namespace qm::platform
