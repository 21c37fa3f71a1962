/*
 * Drives the list widgets (table, collection grid, scroll view, tree, pull-to-refresh, picker and
 * onboarding pages) with a Driver that injects taps, pans, wheel notches, pinches and keys into a
 * key window, then checks geometry, shown text and delegate callbacks. Each test source below
 * (Rows, Grid, Days, Tree, Presets) is both data source and delegate: it answers the view's
 * questions and records what the view reported, so tests can assert on counts and order. Expected
 * frames are worked out by hand from the layout numbers, and comments beside them trace the
 * arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "platform/ui/controls/button.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/lists/onboarding_view.h"
#include "platform/ui/lists/picker_view.h"
#include "platform/ui/lists/refresh_control.h"
#include "platform/ui/lists/tree_view.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {
namespace {

class UiListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every point coordinate in the tests assumes a 320 by 568 screen at scale 1, so this is set
    // before the window is made.
    Screen::configure(Size{320, 568}, 1);
    window = std::make_shared<Window>();
    window->make_key_and_visible();
  }
  // Shared by all tests to synthesize input, step time forward and ask whether a text or tag is on
  // screen.
  Driver driver;
  std::shared_ptr<Window> window;
};

// Two sections of rows named "s.r"; row 3 of section 0 is taller.
struct Rows : TableViewDataSource, TableViewDelegate {
  // Section 1 has 200 rows so its content runs far past any table height used here, which is what
  // makes reuse and scrolling observable.
  std::vector<int> counts{3, 200};
  std::vector<IndexPath> selected, displayed;
  std::map<IndexPath, std::string> suffix;
  // Counts cells built because dequeue_reusable_cell returned none, so tests can tell new cells
  // from reused ones.
  int made = 0;
  int number_of_sections(TableView&) override { return static_cast<int>(counts.size()); }
  int number_of_rows(TableView&, int s) override { return counts[s]; }
  // Section 0 gets an empty title; the expected frames show its rows starting at y 0, so an empty
  // title takes no header space.
  std::string title_for_header(TableView&, int s) override { return s == 1 ? "设备" : ""; }
  std::shared_ptr<TableViewCell> cell_for_row(TableView& t, IndexPath ip) override {
    // The table's dequeue may come back empty, unlike the collection view's, so the cell is built
    // here when it does.
    auto c = t.dequeue_reusable_cell("row");
    if (!c) {
      ++made;
      c = std::make_shared<TableViewCell>(CellStyle::Default, "row");
    }
    // std::map operator[] inserts an empty suffix for rows never set, so rows without a suffix
    // read just "section.row".
    c->text_label().set_text(std::to_string(ip.section) + "." + std::to_string(ip.row) + suffix[ip]);
    return c;
  }
  // Only index {0, 2}, the third row, is 80 tall; -1 leaves every other row at the table's
  // default, 44 in the expected frames.
  double height_for_row(TableView&, IndexPath ip) override { return ip == IndexPath{0, 2} ? 80 : -1; }
  void did_select_row(TableView&, IndexPath ip) override { selected.push_back(ip); }
  void will_display_cell(TableView&, TableViewCell&, IndexPath ip) override { displayed.push_back(ip); }
};

TEST_F(UiListsTest, TableLaysOutSectionsAndMakesCellsOnlyForVisibleRows) {
  Rows rows;
  auto table = std::make_shared<TableView>(Rect(0, 64, 320, 504));
  table->set_data_source(&rows);
  table->set_delegate(&rows);
  window->add_subview(table);
  table->reload_data();
  // Frames are in content coordinates: the table's own y of 64 plays no part. Rows 0 and 1 take
  // 0..88, so row 2 starts at 88 and ends at 168.
  EXPECT_EQ(table->rect_for_row(IndexPath{0, 2}), Rect(0, 88, 320, 80));
  EXPECT_EQ(table->rect_for_header(1), Rect(0, 168, 320, 22));
  EXPECT_EQ(table->rect_for_row(IndexPath{1, 0}), Rect(0, 190, 320, 44));
  // 168 points for section 0, 22 for section 1's header, then 200 rows of 44: 8990 in all.
  EXPECT_EQ(table->content_size().height, 168 + 22 + 200 * 44);
  // 504 points show rows up to y=504: 3 + ceil((504-190)/44) rows.
  EXPECT_EQ(table->visible_cells().size(), 3u + 8u);
  EXPECT_EQ(rows.made, 11);
  EXPECT_TRUE(driver.shows_text("设备"));
  // Row 1.7 spans 498..542 and so is partly inside the 504-point table; row 1.8 starts at 542,
  // entirely below it.
  EXPECT_TRUE(driver.shows_text("1.7"));
  EXPECT_FALSE(driver.shows_text("1.8"));
}

TEST_F(UiListsTest, ScrollingReusesCellsAndSelectionFollowsTheTap) {
  Rows rows;
  auto table = std::make_shared<TableView>(Rect(0, 64, 320, 504));
  table->set_data_source(&rows);
  table->set_delegate(&rows);
  window->add_subview(table);
  table->reload_data();
  // Drag up by 300 points in slow steps.
  driver.pan(Point{160, 500}, Point{160, 200}, 30, 40);
  driver.advance(500);
  // A drag moves the content with the finger, so 300 points dragged up leave the offset near 300.
  EXPECT_NEAR(table->content_offset().y, 300, 1);
  // At offset 300 the 504-point view covers content 300..804, rows 1.2 through 1.13 (278..322 to
  // 762..806), twelve rows; the bound allows a couple more for rows passed on the way.
  EXPECT_LE(rows.made, 14);  // a few beyond the first screen, then reuse
  EXPECT_LE(table->cells_made(), static_cast<size_t>(rows.made));
  // Row 0.0 lies at 0..44, now above the view, so its cell was taken back and shows another row.
  EXPECT_FALSE(driver.shows_text("0.0"));
  EXPECT_TRUE(rows.selected.empty());  // a drag is no tap
  // Tap the row under y = 64 + 10 in the window: content y 310 is row (310-190)/44 = 2 of section 1.
  driver.tap_at(Point{100, 74});
  ASSERT_EQ(rows.selected.size(), 1u);
  EXPECT_EQ(rows.selected[0], (IndexPath{1, 2}));
  EXPECT_TRUE(table->cell_for_row(IndexPath{1, 2})->selected());
  // Selecting another deselects the first.
  driver.tap_at(Point{100, 74 + 44});
  EXPECT_FALSE(table->cell_for_row(IndexPath{1, 2})->selected());
  EXPECT_EQ(table->selected_rows().size(), 1u);
}

TEST_F(UiListsTest, ReloadRowsAsksOnlyForThoseRows) {
  Rows rows;
  auto table = std::make_shared<TableView>(Rect(0, 0, 320, 300));
  table->set_data_source(&rows);
  table->set_delegate(&rows);
  window->add_subview(table);
  table->reload_data();
  rows.displayed.clear();
  rows.suffix[IndexPath{0, 1}] = " 在线";
  table->reload_rows({IndexPath{0, 1}});
  // Only the reloaded row is shown anew; the other visible rows are not reported to
  // will_display_cell again.
  EXPECT_EQ(rows.displayed, (std::vector<IndexPath>{{0, 1}}));
  EXPECT_TRUE(driver.shows_text("0.1 在线"));
  // Fewer rows: the offset stays inside the content.
  table->set_content_offset(Point{0, 5000});
  rows.counts = {3, 2};
  table->reload_data();
  EXPECT_LE(table->content_offset().y, table->max_offset().y);
  EXPECT_TRUE(driver.shows_text("1.1"));
}

TEST_F(UiListsTest, ButtonInACellKeepsItsTapFromRowSelection) {
  struct WithButton : Rows {
    int pressed = 0;
    std::shared_ptr<TableViewCell> cell_for_row(TableView& t, IndexPath ip) override {
      auto c = Rows::cell_for_row(t, ip);
      // Cells come back from reuse with the button already added, so the tag check keeps one
      // button per cell.
      if (!c->content_view().view_with_tag(5)) {
        auto b = std::make_shared<Button>(Rect(250, 5, 60, 34));
        b->set_tag(5);
        b->add_target(ControlEvent::TouchUpInside, [this](Control&) { ++pressed; });
        c->content_view().add_subview(b);
      }
      return c;
    }
  } rows;
  auto table = std::make_shared<TableView>(Rect(0, 0, 320, 300));
  table->set_data_source(&rows);
  table->set_delegate(&rows);
  window->add_subview(table);
  table->reload_data();
  // x 280 lies inside the button (250..310) of row 0, y 22 inside row 0 (0..44): the button takes
  // the tap and the row is not selected.
  driver.tap_at(Point{280, 22});
  EXPECT_EQ(rows.pressed, 1);
  EXPECT_TRUE(rows.selected.empty());
  // The same row outside the button is selected as usual.
  driver.tap_at(Point{100, 22});
  EXPECT_EQ(rows.selected.size(), 1u);
}

// The live grid: n windows a page, d columns of d, 1 point insets, 2 points apart.
struct Grid : CollectionViewDataSource, CollectionViewDelegate {
  int items = 32;
  int per_page = 16;
  double width = 320, height = 320;
  int pages_ended = 0;
  std::vector<IndexPath> selected;
  int number_of_items(CollectionView&, int) override { return items; }
  std::shared_ptr<CollectionViewCell> cell_for_item(CollectionView& cv, IndexPath ip) override {
    auto c = cv.dequeue_reusable_cell("window", ip);
    c->set_tag(1000 + ip.row);
    return c;
  }
  Size size_for_item(CollectionView&, IndexPath) override {
    // d is the number of items per column and columns per page: 16 gives 4, 9 gives 3. With
    // 1-point insets and 2 points between items, d items of (width - 2d) / d fill a side exactly:
    // for 16, (320 - 8) / 4 = 78 and 1 + 4 * 78 + 3 * 2 + 1 = 320.
    int d = static_cast<int>(std::lround(std::sqrt(per_page)));
    return Size{(width - 2 * d) / d, (height - 2 * d) / d};
  }
  // Counts pages the grid settled on after a swipe.
  void did_end_decelerating(ScrollView&) override { ++pages_ended; }
  void did_select_item(CollectionView&, IndexPath ip) override { selected.push_back(ip); }
};

// The caller must keep g alive while the grid is used: it is stored as both data source and
// delegate, and its width and height set the frame.
std::shared_ptr<CollectionView> make_grid(Grid& g) {
  FlowLayout l;
  l.direction = ScrollDirection::Horizontal;
  l.line_spacing = 2;
  l.interitem_spacing = 2;
  l.section_inset = EdgeInsets{1, 1, 1, 1};
  auto cv = std::make_shared<CollectionView>(Rect(0, 64, g.width, g.height), l);
  // Plain cells from one maker; Grid's dequeue by "window" relies on this registration.
  cv->register_cell("window", [] { return std::make_shared<CollectionViewCell>(); });
  // Paging makes swipes and wheel turns settle on multiples of the 320-point width.
  cv->set_paging_enabled(true);
  cv->set_data_source(&g);
  cv->set_delegate(&g);
  return cv;
}

// The live grid's windows take their own taps: a single tap that waits for
// its double tap to fail, and the double tap, are not lost to the grid's
// selection tap; a window without taps of its own is still selected by it.
TEST_F(UiListsTest, TapsOfAWindowInTheGridAreItsOwn) {
  struct Windows : Grid {
    int singles = 0, doubles = 0;
    std::vector<std::shared_ptr<GestureRecognizer>> keep;
    std::shared_ptr<CollectionViewCell> cell_for_item(CollectionView& cv, IndexPath ip) override {
      auto c = Grid::cell_for_item(cv, ip);
      // A reused cell already carries these recognizers, so they are added only to a cell without
      // any.
      if (ip.row == 0 && c->gesture_recognizers().empty()) {
        auto single = std::make_shared<TapGestureRecognizer>(1);
        auto twice = std::make_shared<TapGestureRecognizer>(2);
        single->add_target([this](GestureRecognizer&) { ++singles; });
        twice->add_target([this](GestureRecognizer&) { ++doubles; });
        c->add_gesture_recognizer(single);
        c->add_gesture_recognizer(twice);
        // The single tap waits for the double tap to fail, so it fires only once the double-tap
        // window has passed; hence the 600 ms advances after a tap.
        single->require_to_fail(twice);
      }
      return c;
    }
  } g;
  // Sixteen items fill exactly one 4 by 4 page.
  g.items = 16;
  auto cv = make_grid(g);
  window->add_subview(cv);
  cv->reload_data();
  // first lies in item 0 (content 1..79 both ways). second is window y 165, content y 101, the
  // second item of column 0; the grid fills columns top to bottom, so that is item 1, not item 4.
  const Point first{1 + 20, 64 + 1 + 20}, second{1 + 20, 64 + 1 + 78 + 2 + 20};
  driver.tap_at(first);
  driver.advance(600);
  EXPECT_EQ(g.singles, 1);
  EXPECT_EQ(g.doubles, 0);
  driver.tap_at(first);
  // Two taps 100 ms apart form a double tap: doubles rises and singles stays at 1.
  driver.advance(100);
  driver.tap_at(first);
  driver.advance(600);
  EXPECT_EQ(g.singles, 1);
  EXPECT_EQ(g.doubles, 1);
  // None of the taps on item 0 reached the grid's selection tap.
  EXPECT_TRUE(g.selected.empty());
  driver.tap_at(second);
  driver.advance(600);
  ASSERT_EQ(g.selected.size(), 1u);
  EXPECT_EQ(g.selected[0], (IndexPath{0, 1}));
}

// Day sections of a vertical grid: a header above each section's items and
// a footer below, made only while on screen and reused.
struct Days : CollectionViewDataSource {
  std::vector<int> items = {5, 1, 7, 3, 6};
  int number_of_sections(CollectionView&) override { return static_cast<int>(items.size()); }
  int number_of_items(CollectionView&, int s) override { return items[s]; }
  std::shared_ptr<CollectionViewCell> cell_for_item(CollectionView& cv, IndexPath ip) override {
    return cv.dequeue_reusable_cell("cell", ip);
  }
  std::shared_ptr<CollectionViewCell> supplementary_view(CollectionView& cv, SupplementaryKind kind, int s) override {
    // Section 1 keeps its footer place in the layout but gets no view for it.
    if (kind == SupplementaryKind::Footer && s == 1) return nullptr;  // an empty place
    // Headers and footers come from the cell pool under their own identifiers, so they are reused
    // like cells.
    auto v = cv.dequeue_reusable_cell(kind == SupplementaryKind::Header ? "header" : "footer", IndexPath{s, 0});
    v->set_tag((kind == SupplementaryKind::Header ? 100 : 200) + s);
    return v;
  }
};

TEST_F(UiListsTest, SectionsHaveAHeaderAboveAndAFooterBelowTheirItems) {
  Days days;
  FlowLayout l;
  l.item_size = {100, 100};
  l.line_spacing = 5;
  l.interitem_spacing = 5;
  l.section_inset = EdgeInsets{2, 0, 3, 0};
  l.header_extent = 30;
  l.footer_extent = 10;
  // At width 310, three 100-point items with 5 points between them fill each row exactly.
  auto cv = std::make_shared<CollectionView>(Rect(0, 0, 310, 400), l);
  int made = 0;
  cv->register_cell("cell", [] { return std::make_shared<CollectionViewCell>(); });
  cv->register_cell("header", [&] { ++made; return std::make_shared<CollectionViewCell>(); });
  cv->register_cell("footer", [&] { ++made; return std::make_shared<CollectionViewCell>(); });
  cv->set_data_source(&days);
  window->add_subview(cv);
  cv->reload_data();
  // Section 0: header 0..30, inset 2, rows at 32 and 137, inset 3, footer 240..250.
  struct Case {
    SupplementaryKind kind;
    int section;
    double y;
  } cases[] = {
      {SupplementaryKind::Header, 0, 0},   {SupplementaryKind::Footer, 0, 240},
      {SupplementaryKind::Header, 1, 250}, {SupplementaryKind::Footer, 1, 385},
      {SupplementaryKind::Header, 2, 395},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(cv->frame_for_supplementary(c.kind, c.section), Rect(0, c.y, 310, c.kind == SupplementaryKind::Header ? 30 : 10));
  }
  EXPECT_EQ(cv->frame_for_item(IndexPath{0, 0}).y(), 32);
  EXPECT_EQ(cv->frame_for_item(IndexPath{0, 4}).y(), 137);
  EXPECT_EQ(cv->frame_for_item(IndexPath{1, 0}).y(), 282);
  ASSERT_NE(cv->supplementary_for(SupplementaryKind::Header, 1), nullptr);
  EXPECT_EQ(cv->supplementary_for(SupplementaryKind::Header, 1)->tag(), 101);
  // The frame for this footer exists (385..395), but no view was given for it.
  EXPECT_EQ(cv->supplementary_for(SupplementaryKind::Footer, 1), nullptr);
  // Section 2's seven items take three rows, 427..737, so its footer ends at 750 and section 3's
  // header starts there, below the 400-point view.
  EXPECT_EQ(cv->supplementary_for(SupplementaryKind::Header, 3), nullptr) << "off screen";
  // Scrolling to the end shows the last sections' views from the pool.
  cv->set_content_offset(cv->max_offset());
  ASSERT_NE(cv->supplementary_for(SupplementaryKind::Header, 4), nullptr);
  EXPECT_EQ(cv->supplementary_for(SupplementaryKind::Header, 4)->tag(), 104);
  EXPECT_EQ(cv->supplementary_for(SupplementaryKind::Header, 0), nullptr);
  // Five headers and four footers would be nine views if each were built; reuse during the scroll
  // keeps the count lower.
  EXPECT_LE(made, 8) << "headers and footers are reused";
  // A tap on a header selects nothing.
  IndexPath ip;
  // A header's origin lies outside every item frame, so no index path is found.
  EXPECT_FALSE(cv->index_path_for_item_at(cv->frame_for_supplementary(SupplementaryKind::Header, 4).origin, &ip));
}

TEST_F(UiListsTest, PagedGridFillsEachPageColumnByColumn) {
  struct Case {
    int per_page;
    int index;
    Point origin;
  } cases[] = {
      {1, 0, {1, 1}},     {1, 1, {321, 1}},
      {4, 1, {1, 161}},   {4, 2, {161, 1}},   {4, 5, {321, 161}},
      {9, 3, {107.6667, 1}}, {9, 5, {107.6667, 214.3333}},
      {16, 1, {1, 81}},   {16, 4, {81, 1}},   {16, 15, {241, 241}}, {16, 17, {321, 81}},
  };
  for (auto& c : cases) {
    Grid g;
    g.per_page = c.per_page;
    g.items = c.per_page * 2;
    auto cv = make_grid(g);
    window->add_subview(cv);
    cv->reload_data();
    Rect r = cv->frame_for_item(IndexPath{0, c.index});
    EXPECT_NEAR(r.x(), c.origin.x, 0.01) << c.per_page << "/" << c.index;
    EXPECT_NEAR(r.y(), c.origin.y, 0.01) << c.per_page << "/" << c.index;
    // Two pages exactly.
    EXPECT_NEAR(cv->content_size().width, 640, 0.01) << c.per_page;
    EXPECT_EQ(cv->visible_cells().size(), static_cast<size_t>(c.per_page)) << c.per_page;
    // Removed so the next case's grid is alone in the window.
    cv->remove_from_superview();
  }
}

TEST_F(UiListsTest, SwipingTheGridChangesPageAndMakesNoCellOffScreen) {
  Grid g;
  auto cv = make_grid(g);
  window->add_subview(cv);
  cv->reload_data();
  // Only the first page's sixteen items are on screen, so only they get cells.
  EXPECT_EQ(cv->cells_made(), 16u);
  EXPECT_NE(driver.find_tag(1000), nullptr);
  // Tag 1016 belongs to item 16, the first item of page 2.
  EXPECT_EQ(driver.find_tag(1016), nullptr);
  // A quick swipe left of a third of the page.
  driver.pan(Point{250, 200}, Point{140, 200}, 4, 16);
  driver.advance(400);
  EXPECT_EQ(cv->content_offset().x, 320);
  EXPECT_EQ(cv->current_page(), 1);
  EXPECT_EQ(g.pages_ended, 1);
  EXPECT_EQ(cv->visible_cells().size(), 16u);
  // Page 2's cells may be new or reused from page 1; either way no more than two pages' worth are
  // built.
  EXPECT_LE(cv->cells_made(), 32u);
  EXPECT_NE(driver.find_tag(1016), nullptr);
  EXPECT_EQ(driver.find_tag(1000), nullptr);
  // A short slow drag springs back to the same page.
  driver.pan(Point{200, 200}, Point{260, 200}, 10, 60);
  driver.advance(400);
  EXPECT_EQ(cv->content_offset().x, 320);
  // The wheel turns one page; the last page is the limit.
  driver.wheel(Point{160, 200}, 1);
  driver.advance(400);
  EXPECT_EQ(cv->content_offset().x, 0);
  driver.wheel(Point{160, 200}, -5);
  driver.advance(400);
  EXPECT_EQ(cv->content_offset().x, 320);
  // A tap picks the window under the finger.
  driver.tap_at(Point{1 + 78 + 3, 64 + 1 + 5});  // second column, first row of page 2
  driver.advance(400);
  ASSERT_EQ(g.selected.size(), 1u);
  EXPECT_EQ(g.selected[0], (IndexPath{0, 20}));
}

TEST_F(UiListsTest, ScrollViewZoomsTheDelegatesViewWithinItsLimits) {
  struct Zoom : ScrollViewDelegate {
    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, 200, 200));
    double ended_at = 0;
    View* view_for_zooming(ScrollView&) override { return content.get(); }
    void did_end_zooming(ScrollView&, View*, double s) override { ended_at = s; }
  } z;
  auto sv = std::make_shared<ScrollView>(Rect(0, 0, 200, 200));
  sv->add_subview(z.content);
  sv->set_content_size(Size{200, 200});
  sv->set_delegate(&z);
  sv->set_zoom_limits(1, 5);
  window->add_subview(sv);
  driver.pinch(sv.get(), 3);
  EXPECT_NEAR(sv->zoom_scale(), 3, 1e-6);
  EXPECT_NEAR(z.ended_at, 3, 1e-6);
  // The content size scales with the zoom: 200 * 3 = 600.
  EXPECT_NEAR(sv->content_size().width, 600, 1e-6);
  driver.pinch(sv.get(), 4);
  EXPECT_EQ(sv->zoom_scale(), 5);  // held at the limit
  // Zooming out by the wheel stops at the lower limit of 1, and the zoomed view's frame returns to
  // 200 by 200.
  driver.wheel(Point{100, 100}, -20, false, true);
  EXPECT_EQ(sv->zoom_scale(), 1);
  EXPECT_EQ(z.content->frame(), Rect(0, 0, 200, 200));
  // z ends with this test while the window, a fixture member, still holds the scroll view, so the
  // raw delegate pointer is cleared first.
  sv->set_delegate(nullptr);
}

TEST_F(UiListsTest, DragPastTheEdgeSpringsBack) {
  auto sv = std::make_shared<ScrollView>(Rect(0, 0, 320, 300));
  sv->set_content_size(Size{320, 1000});
  window->add_subview(sv);
  driver.press(Point{100, 100});
  // The finger moves 100 points down in 10-point steps, 16 ms apart.
  for (int y = 110; y <= 200; y += 10) {
    driver.advance(16);
    driver.move_to(Point{100, double(y)});
  }
  // Past the top edge the content follows at half speed, so 100 points dragged give an offset near
  // -50.
  EXPECT_LT(sv->content_offset().y, -40);   // pulled at half speed
  EXPECT_GT(sv->content_offset().y, -60);
  driver.release();
  driver.advance(400);
  EXPECT_EQ(sv->content_offset().y, 0);
}

}  // namespace
}  // namespace pelora::ui

namespace pelora::ui {
namespace {

// Devices with channels: "d0".."d2", each with channels "dK-c0".."dK-c2".
struct Tree : TreeViewDataSource, TreeViewDelegate {
  std::vector<std::string> names{"d0", "d1", "d2"};
  std::map<std::string, std::vector<std::string>> kids{
      {"d0", {"d0-c0", "d0-c1", "d0-c2"}}, {"d1", {"d1-c0"}}, {"d2", {}}};
  std::vector<std::string> picked;
  bool refuse_collapse = false;
  // TreeItem values here are addresses of the strings in names and kids; both containers must not
  // change size while the tree holds them.
  const std::string* find(TreeItem item) const { return static_cast<const std::string*>(item); }
  int number_of_children(TreeView&, TreeItem parent) override {
    // A null parent asks for the roots.
    if (!parent) return static_cast<int>(names.size());
    auto it = kids.find(*find(parent));
    return it == kids.end() ? 0 : static_cast<int>(it->second.size());
  }
  TreeItem child(TreeView&, int i, TreeItem parent) override {
    return parent ? &kids.at(*find(parent))[i] : &names[i];
  }
  std::shared_ptr<TableViewCell> cell_for_item(TreeView& t, TreeItem item, int level) override {
    auto c = t.dequeue_reusable_cell("node");
    if (!c) c = std::make_shared<TableViewCell>(CellStyle::Default, "node");
    // Two spaces per level indent the text, so a level-1 channel shows as "  d0-c1".
    c->text_label().set_text(std::string(level * 2, ' ') + *find(item));
    return c;
  }
  bool should_collapse(TreeView&, TreeItem) override { return !refuse_collapse; }
  void did_select_item(TreeView&, TreeItem item) override { picked.push_back(*find(item)); }
};

TEST_F(UiListsTest, TreeOpensAndClosesItemsByTap) {
  Tree tree;
  auto tv = std::make_shared<TreeView>(Rect(0, 0, 320, 500));
  tv->set_data_source(&tree);
  tv->set_delegate(&tree);
  window->add_subview(tv);
  tv->reload_data();
  auto names = [&] {
    std::string s;
    // Lists the visible rows in order, one name followed by a comma each.
    for (TreeItem i : tv->rows()) s += *tree.find(i) + ",";
    return s;
  };
  EXPECT_EQ(names(), "d0,d1,d2,");
  driver.tap_at(Point{100, 22});  // d0
  EXPECT_EQ(names(), "d0,d0-c0,d0-c1,d0-c2,d1,d2,");
  EXPECT_EQ(tv->level_for_item(&tree.kids["d0"][1]), 1);
  EXPECT_EQ(tv->parent_for_item(&tree.kids["d0"][1]), &tree.names[0]);
  EXPECT_TRUE(driver.shows_text("  d0-c1"));
  // With d0 open its three channels take rows 1..3, so d1 is row 4, at 44 * 4 + 22.
  driver.tap_at(Point{100, 44 * 4 + 22});  // d1
  EXPECT_EQ(names(), "d0,d0-c0,d0-c1,d0-c2,d1,d1-c0,d2,");
  // d2 has no children, so the tap only reports it as selected.
  driver.tap_at(Point{100, 44 * 6 + 22});  // d2: no children, only picked
  EXPECT_EQ(tree.picked.back(), "d2");
  tree.refuse_collapse = true;
  driver.tap_at(Point{100, 22});
  // should_collapse returning false keeps d0 open despite the tap.
  EXPECT_TRUE(tv->is_expanded(&tree.names[0]));
  tree.refuse_collapse = false;
  driver.tap_at(Point{100, 22});
  // Closing d0 hides only its own channels; d1 stays open.
  EXPECT_EQ(names(), "d0,d1,d1-c0,d2,");
  // The tree view outlives tree through the window, so the data source pointer is cleared.
  tv->set_data_source(nullptr);
}

TEST_F(UiListsTest, PullToRefreshShowsItsTextsAndHoldsWhileRefreshing) {
  auto sv = std::make_shared<ScrollView>(Rect(0, 0, 320, 400));
  sv->set_content_size(Size{320, 1000});
  window->add_subview(sv);
  int refreshes = 0;
  auto rc = RefreshControl::attach(*sv, RefreshControl::Edge::Header, [&] { ++refreshes; });
  rc->set_texts("下拉可以刷新", "松开立即刷新", "正在刷新...");
  driver.press(Point{100, 100});
  driver.advance(16);
  driver.move_to(Point{100, 140});  // 40 pulled at half speed: 15 past the hysteresis
  EXPECT_EQ(rc->shown_text(), "下拉可以刷新");
  for (int y = 160; y <= 260; y += 20) {
    driver.advance(16);
    driver.move_to(Point{100, double(y)});
  }
  // The finger has moved 160 points, 80 at half speed, enough to arm the refresh.
  EXPECT_EQ(rc->state(), RefreshControl::State::Ready);
  EXPECT_EQ(rc->shown_text(), "松开立即刷新");
  driver.release();
  driver.advance(400);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(driver.shows_text("正在刷新..."));
  // While refreshing, the offset holds the control's height open above the content.
  EXPECT_EQ(sv->content_offset().y, -RefreshControl::kHeight);
  rc->end_refreshing();
  driver.advance(400);
  EXPECT_EQ(sv->content_offset().y, 0);
  EXPECT_EQ(rc->state(), RefreshControl::State::Idle);
  // A short pull springs back without refreshing.
  driver.pan(Point{100, 100}, Point{100, 150}, 5, 16);
  driver.advance(400);
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace pelora::ui

namespace pelora::ui {
namespace {

// Presets 1..20 in one wheel, the second wheel with custom row views.
struct Presets : PickerViewDataSource, PickerViewDelegate {
  std::vector<std::pair<int, int>> picks;
  int made_views = 0;
  int number_of_components(PickerView&) override { return 2; }
  int number_of_rows(PickerView&, int c) override { return c == 0 ? 20 : 3; }
  std::string title_for_row(PickerView&, int row, int) override { return "预置点 " + std::to_string(row + 1); }
  std::shared_ptr<View> view_for_row(PickerView&, int row, int c, std::shared_ptr<View> reusing) override {
    // A null view leaves component 0 to its titles; component 1 shows Labels, reused when the
    // picker passes one back.
    if (c == 0) return nullptr;
    auto l = std::dynamic_pointer_cast<Label>(reusing);
    if (!l) {
      ++made_views;
      l = std::make_shared<Label>();
    }
    l->set_text(std::string("速度 ") + std::to_string(row + 1));
    return l;
  }
  double row_height(PickerView&, int) override { return 40; }
  void did_select_row(PickerView&, int row, int c) override { picks.emplace_back(row, c); }
};

TEST_F(UiListsTest, PickerSettlesOnTheRowUnderTheMiddleLine) {
  Presets p;
  auto picker = std::make_shared<PickerView>(Rect(0, 300, 320, 200));
  picker->set_data_source(&p);
  picker->set_delegate(&p);
  window->add_subview(picker);
  picker->reload_all_components();
  EXPECT_EQ(picker->selected_row(0), 0);
  EXPECT_TRUE(driver.shows_text("速度 2"));
  // Component 1 has three rows and all three get a view in the 200-point picker with 40-point
  // rows.
  EXPECT_EQ(p.made_views, 3);
  // Drag the first wheel up by a bit more than three rows.
  driver.pan(Point{80, 450}, Point{80, 450 - 3 * 40 - 10}, 20, 50);
  driver.advance(600);
  EXPECT_EQ(picker->selected_row(0), 3);
  ASSERT_FALSE(p.picks.empty());
  EXPECT_EQ(p.picks.back(), (std::pair<int, int>{3, 0}));
  picker->select_row(2, 1, false);
  EXPECT_EQ(picker->selected_row(1), 2);
  // Taken after the programmatic select, so only the reload is checked for extra reports.
  size_t before = p.picks.size();
  picker->reload_component(1);  // reloading keeps the selection and reuses the views
  EXPECT_EQ(picker->selected_row(1), 2);
  EXPECT_EQ(p.made_views, 3);
  EXPECT_EQ(p.picks.size(), before);
  picker->set_delegate(nullptr);
}

// The mouse wheel and the arrow keys move a wheel row by row; the row they
// leave under the middle line is the selected one at once, reported as a
// drag's is, and the rows shown follow it.
TEST_F(UiListsTest, PickerWheelAndKeysSettleOnTheRowTheyMoveTo) {
  Presets p;
  auto picker = std::make_shared<PickerView>(Rect(0, 300, 320, 200));
  picker->set_data_source(&p);
  picker->set_delegate(&p);
  window->add_subview(picker);
  picker->reload_all_components();
  // Both points lie on the middle line at window y 400 of the picker at 300..500: first on the
  // left wheel, second on the right.
  const Point first{80, 400}, second{240, 400};
  struct Step {
    Point at;
    int notches;  // the wheel (negative: towards the user, down the list)
    std::vector<Driver::Key> keys;
    int component, row;
  } steps[] = {
      {first, -3, {}, 0, 3},
      {first, 1, {}, 0, 2},
      {first, 0, {Driver::Key::Down, Driver::Key::Down}, 0, 4},
      {first, 0, {Driver::Key::End}, 0, 19},
      {first, -2, {}, 0, 19},  // held at the last row
      {first, 0, {Driver::Key::Up, Driver::Key::Home}, 0, 0},
      {second, -5, {}, 1, 2},
      {second, 0, {Driver::Key::Up}, 1, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.component) + " -> " + std::to_string(s.row));
    if (s.notches != 0) driver.wheel(s.at, s.notches);
    if (!s.keys.empty()) {
      driver.tap_at(s.at);  // the clicked wheel takes the keys
      for (Driver::Key k : s.keys) driver.key(k);
    }
    EXPECT_EQ(picker->selected_row(s.component), s.row);
    ASSERT_FALSE(p.picks.empty());
    EXPECT_EQ(p.picks.back(), (std::pair<int, int>{s.row, s.component}));
    // Lets the wheel's motion finish before the shown row's position is measured.
    driver.advance(600);
    // The row under the middle line is the one selected.
    View* shown = picker->view_for_row(s.row, s.component);
    ASSERT_NE(shown, nullptr);
    // The selected row's view, in window coordinates, is centred on the middle line at y 400.
    EXPECT_NEAR(shown->convert_rect_to(shown->bounds(), nullptr).mid_y(), 400, 1);
  }
  picker->set_delegate(nullptr);
}

TEST_F(UiListsTest, OnboardingPagesSwipeAndSkipToTheEnd) {
  struct Watch : OnboardingDelegate {
    std::vector<int> pages;
    int finished = 0;
    void did_show_page(OnboardingView&, int p) override { pages.push_back(p); }
    void did_finish(OnboardingView&) override { ++finished; }
  } watch;
  auto host = std::make_shared<View>(Rect(0, 0, 320, 568));
  window->add_subview(host);
  std::vector<std::shared_ptr<View>> pages;
  for (int i = 0; i < 5; ++i) {
    auto l = std::make_shared<Label>();
    l->set_text("第" + std::to_string(i + 1) + "页");
    pages.push_back(l);
  }
  auto intro = std::make_shared<OnboardingView>(host->bounds(), pages);
  intro->set_delegate(&watch);
  // With the skip button and page control hidden, only the pages show: "Skip" is absent below.
  intro->skip_button().set_hidden(true);
  intro->page_control().set_hidden(true);
  intro->show_in(*host, 0.3);
  driver.advance(400);
  EXPECT_TRUE(driver.shows_text("第1页"));
  EXPECT_FALSE(driver.shows_text("Skip"));
  // 180 points to the left is more than half the 320-point page, so the view moves to page 1.
  driver.pan(Point{280, 300}, Point{100, 300}, 4, 16);
  driver.advance(400);
  EXPECT_EQ(intro->current_page(), 1);
  // Page 0 is reported on showing, then page 1 after the swipe.
  EXPECT_EQ(watch.pages, (std::vector<int>{0, 1}));
  // A page may carry its own skip button.
  auto mine = std::make_shared<Button>(Rect(100, 400, 120, 40));
  mine->set_title("进入");
  mine->add_target(ControlEvent::TouchUpInside, [&](Control&) { intro->skip_to_end(); });
  // The label page gets interaction turned on before it carries the button that the tap below must
  // reach.
  pages[4]->set_user_interaction_enabled(true);
  pages[4]->add_subview(mine);
  intro->scroll_to_page(4, false);
  driver.tap(mine.get());
  // kFadeOut is in seconds; the advance waits it out in milliseconds plus 100, after which the
  // view has finished and left its host.
  driver.advance(OnboardingView::kFadeOut * 1000 + 100);
  EXPECT_EQ(watch.finished, 1);
  EXPECT_EQ(intro->superview(), nullptr);
  EXPECT_FALSE(driver.shows_text("第5页"));
}

}  // namespace
}  // namespace pelora::ui
