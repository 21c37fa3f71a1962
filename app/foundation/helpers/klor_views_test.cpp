/*
 * Tests the view helpers under the headless driver: the enclosing-view search, fade timing and a
 * fade-in cutting into a fade-out, localised refresh texts, the table conveniences with the
 * selection cell's layout, and key-based removal. The driver's advance steps animation time in
 * milliseconds and settle lets layout finish, so each check follows the step that should have
 * taken effect.
 */
#include "app/foundation/helpers/klor_views.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/driver.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/window.h"

namespace pelora::app {
namespace {

TEST(Views, NearestEnclosingViewOfAKindNeverTheViewItself) {
  ui::Driver driver;
  auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  auto cell = std::make_shared<KLORTableViewCell>();
  auto inner = std::make_shared<ui::TableView>(ui::Rect{0, 0, 100, 40});
  cell->content_view().add_subview(inner);
  table->add_subview(cell);
  // The inner table's own class matches; the search starts above it.
  EXPECT_EQ(UIViewKLOR::superviewWithSuperviewClass<ui::TableView>(*inner), table.get());
  EXPECT_EQ(UIViewKLOR::superviewWithSuperviewClass<ui::TableViewCell>(*inner), cell.get());
  // The outer table has no enclosing table, so the search returns nullptr rather than the table
  // itself.
  EXPECT_EQ(UIViewKLOR::superviewWithSuperviewClass<ui::TableView>(*table), nullptr);
  auto alone = std::make_shared<ui::TableView>();
  EXPECT_EQ(UIViewKLOR::superviewWithSuperviewClass<ui::TableView>(*alone), nullptr);
}

TEST(Views, FadeOutHidesAtTheEndAndAFadeInTakingOverKeepsTheViewShown) {
  ui::Driver driver;
  auto v = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
  UIViewKLOR::setFadeHidden(v, true);
  EXPECT_FALSE(v->hidden());
  // At 450 ms into the 0.5 s fade the view still shows; the next 100 ms pass the end, and the
  // completion hides it.
  driver.advance(450);
  EXPECT_FALSE(v->hidden());
  driver.advance(100);
  EXPECT_TRUE(v->hidden());
  EXPECT_EQ(v->alpha(), 0);

  UIViewKLOR::setFadeHidden(v, false);
  EXPECT_FALSE(v->hidden());
  driver.advance(600);
  EXPECT_EQ(v->alpha(), 1);

  // The fade-out is cut off at 200 ms. The fade-in takes over, the fade-out's completion sees it
  // unfinished, and the view ends shown at alpha 1.
  UIViewKLOR::setFadeHidden(v, true);
  driver.advance(200);
  UIViewKLOR::setFadeHidden(v, false);
  driver.advance(1000);
  EXPECT_FALSE(v->hidden());
  EXPECT_EQ(v->alpha(), 1);
}

TEST(Views, PullToRefreshTextsAreLocalised) {
  ui::Driver driver;
  // The localizer wraps keys in angle brackets, so the check proves the text went through
  // localisation and shows which key was used.
  ui::set_localizer([](const std::string& k) { return "<" + k + ">"; });
  auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  auto header = ui::RefreshControl::attach(*table, ui::RefreshControl::Edge::Header, [] {});
  auto footer = ui::RefreshControl::attach(*table, ui::RefreshControl::Edge::Footer, [] {});
  KLORTableViewRefresh::initPrompt(header.get(), footer.get());
  header->begin_refreshing();
  footer->begin_refreshing();
  EXPECT_EQ(header->shown_text(), "<正在刷新...>");
  EXPECT_EQ(footer->shown_text(), "<正在加载数据...>");
  // Null controls must be accepted. The localizer is reset so that later tests see plain texts.
  KLORTableViewRefresh::initPrompt(nullptr, nullptr);
  ui::set_localizer({});
}

class Rows : public ui::TableViewDataSource {
 public:
  int number_of_rows(ui::TableView&, int) override { return 3; }
  std::shared_ptr<ui::TableViewCell> cell_for_row(ui::TableView& t, ui::IndexPath ip) override {
    auto cell = std::make_shared<UISelectedTableViewCell>();
    // Row 1 zeroes its own insets and only row 2 shows the mark, giving one cell for each case
    // checked below.
    if (ip.row == 1) UITableViewCellKLOR::initSeparatorInset(*cell);
    cell->showButton->set_hidden(ip.row != 2);
    return cell;
  }
};

TEST(Views, TableConveniencesAndTheSelectionCell) {
  ui::Driver driver;
  auto window = std::make_shared<ui::Window>();
  auto table = std::make_shared<ui::TableView>(ui::Rect{0, 0, 320, 400});
  window->add_subview(table);
  window->make_key_and_visible();
  Rows rows;
  table->set_data_source(&rows);
  UITableViewKLOR::setExtraCellLineHidden(*table);
  ASSERT_NE(table->table_header_view(), nullptr);
  ASSERT_NE(table->table_footer_view(), nullptr);
  EXPECT_NE(table->table_header_view(), table->table_footer_view());
  EXPECT_EQ(table->table_footer_view()->background_color(), ui::Color::clear());
  table->reload_data();
  table->layout_if_needed();
  driver.settle();
  // A cell's own insets stay when the table shows it; the others take the table's.
  EXPECT_EQ(table->cell_for_row({0, 1})->separator_insets(), ui::EdgeInsets{});
  // 15 is the inset the table hands a cell that set none of its own, seen here before
  // initSeparatorInset clears it.
  EXPECT_EQ(table->cell_for_row({0, 0})->separator_insets().left, 15);
  UITableViewKLOR::initSeparatorInset(*table);
  EXPECT_EQ(table->separator_insets(), ui::EdgeInsets{});
  EXPECT_EQ(table->cell_for_row({0, 0})->separator_insets(), ui::EdgeInsets{});
  // The selection mark on the chosen row only, at the row's right end.
  int shown = 0;
  for (auto* v : driver.find_all<UISelectedTableViewCell>()) {
    if (v->showButton->hidden()) continue;
    ++shown;
    // max_x equals the table's 320 width, so the mark ends at the row's right end.
    EXPECT_EQ(v->showButton->frame().max_x(), 320);
  }
  EXPECT_EQ(shown, 1);
}

TEST(Views, RemoveObjectsByKeyTakesMatchesAndTheirEquals) {
  struct Item {
    std::string id, name;
    bool operator==(const Item& o) const { return id == o.id; }
  };
  // Ids 1 and 3 have name "a", and {"1","z"} shares id 1, so three of the five go, leaving ids 2
  // and 4.
  std::vector<Item> items = {{"1", "a"}, {"2", "b"}, {"1", "z"}, {"3", "a"}, {"4", ""}};
  auto value = [](const Item& i, const std::string& key) -> std::optional<std::string> {
    if (key == "name") return i.name;
    return std::nullopt;
  };
  // {"1","z"} goes too: it equals the removed {"1","a"}.
  NSMutableArrayRemoveSpecial::removeObjectsByKey(items, "name", "a", value);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "2");
  EXPECT_EQ(items[1].id, "4");
  // A key the reader does not know yields nullopt, which never matches, not even an empty value,
  // so nothing is removed.
  NSMutableArrayRemoveSpecial::removeObjectsByKey(items, "colour", "", value);
  EXPECT_EQ(items.size(), 2u);
}

}  // namespace
}  // namespace pelora::app
