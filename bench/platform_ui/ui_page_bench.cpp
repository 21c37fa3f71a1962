// A page with a 200-row table and a 16-window grid: the time to build, lay
// out and draw it, and the time of one frame while scrolling the table,
// through the UI layer beside the same page made from plain Qt widgets.
// Runs on Qt's offscreen platform; a frame is the window drawn into a picture.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "platform/ui/controls/label.h"
#include "platform/ui/lists/collection_view.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/view/application.h"
#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"
#include "platform/ui/view/window.h"

namespace {
using namespace pelora::ui;

constexpr int kRows = 200;
constexpr int kWindows = 16;

struct Page : TableViewDataSource, CollectionViewDataSource {
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table;
  std::shared_ptr<CollectionView> grid;

  // Builds the page in dependency order. The "w" cell factory is registered before `reload_data`,
  // because `cell_for_item` dequeues "w" cells. Both views get their data source before they
  // reload. The window is made key and visible last, so the first grab draws a filled grid and
  // table.
  Page() {
    window = std::make_shared<Window>(Rect(0, 0, 320, 568));
    FlowLayout l;
    l.direction = ScrollDirection::Horizontal;
    l.item_size = Size{78, 78};
    l.line_spacing = 2;
    l.interitem_spacing = 2;
    l.section_inset = EdgeInsets{1, 1, 1, 1};
    // With 78 px items, 2 px spacing and 1 px insets, one line holds 1 + 4*78 + 3*2 + 1 = 320 px.
    // So the 16 windows fill this 320 x 320 grid as four lines of four.
    grid = std::make_shared<CollectionView>(Rect(0, 0, 320, 320), l);
    grid->register_cell("w", [] {
      auto c = std::make_shared<CollectionViewCell>();
      c->set_background_color(Color::rgb(30, 30, 30));
      // The label sits at the bottom of the 78 px cell (58 + 20 = 78). It is the cell's first
      // subview, which `cell_for_item` depends on.
      auto label = std::make_shared<Label>(Rect(0, 58, 78, 20));
      label->set_text_color(Color::white());
      c->add_subview(label);
      return c;
    });
    grid->set_data_source(this);
    table = std::make_shared<TableView>(Rect(0, 320, 320, 248));
    table->set_row_height(56);
    table->set_data_source(this);
    window->add_subview(grid);
    window->add_subview(table);
    grid->reload_data();
    table->reload_data();
    window->make_key_and_visible();
  }
  int number_of_rows(TableView&, int) override { return kRows; }
  // Reuses a "row" cell when the table has one and creates a Subtitle cell only otherwise. Rows 0,
  // 3, 6, … get the second status text, because `row % 3` is zero there.
  std::shared_ptr<TableViewCell> cell_for_row(TableView& t, IndexPath ip) override {
    auto c = t.dequeue_reusable_cell("row");
    if (!c) c = std::make_shared<TableViewCell>(CellStyle::Subtitle, "row");
    c->text_label().set_text("Camera " + std::to_string(ip.row + 1));
    c->detail_text_label().set_text(ip.row % 3 ? "在线" : "离线");
    return c;
  }
  int number_of_items(CollectionView&, int) override { return kWindows; }
  std::shared_ptr<CollectionViewCell> cell_for_item(CollectionView& cv, IndexPath ip) override {
    auto c = cv.dequeue_reusable_cell("w", ip);
    // The cast reads subview 0 unchecked, so this works only on cells built by the "w" factory
    // above.
    static_cast<Label*>(c->subviews()[0].get())->set_text("窗口 " + std::to_string(ip.row + 1));
    return c;
  }
};

// The same page as plain Qt widgets. Every widget ends up under `top`, so destroying `top` frees
// them all. `area` is a non-owning pointer kept for the scroll benchmark.
struct PlainPage {
  std::unique_ptr<QWidget> top;
  QScrollArea* area = nullptr;
  PlainPage() {
    top = std::make_unique<QWidget>();
    top->resize(320, 568);
    auto* grid = new QWidget(top.get());
    grid->setGeometry(0, 0, 320, 320);
    auto* gl = new QGridLayout(grid);
    gl->setContentsMargins(1, 1, 1, 1);
    gl->setSpacing(2);
    for (int i = 0; i < kWindows; ++i) {
      auto* cell = new QLabel(QString("窗口 %1").arg(i + 1));
      cell->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
      cell->setStyleSheet("background:#1e1e1e;color:white");
      // Fills column by column, like the horizontal flow layout: item 5 goes to row 1, column 1.
      gl->addWidget(cell, i % 4, i / 4);
    }
    area = new QScrollArea(top.get());
    area->setGeometry(0, 320, 320, 248);
    auto* rows = new QWidget;
    auto* vl = new QVBoxLayout(rows);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(0);
    for (int i = 0; i < kRows; ++i) {
      auto* row = new QWidget;
      row->setFixedHeight(56);
      auto* rl = new QVBoxLayout(row);
      rl->addWidget(new QLabel(QString("Camera %1").arg(i + 1)));
      rl->addWidget(new QLabel(i % 3 ? "在线" : "离线"));
      vl->addWidget(row);
    }
    // The scroll area owns `rows` from here on. With resizable on, it sizes `rows` to its own
    // width, so the labels are laid out within 320 px.
    area->setWidget(rows);
    area->setWidgetResizable(true);
    top->show();
  }
};

// Each iteration builds, shows, grabs and destroys a whole page. The grab forces layout and
// painting into a pixmap, and `DoNotOptimize` keeps that work from being dropped.
void BM_BuildAndShow_UiLayer(benchmark::State& state) {
  for (auto _ : state) {
    Page p;
    QPixmap frame = qt::widget(*p.window)->grab();
    benchmark::DoNotOptimize(frame);
  }
}

void BM_BuildAndShow_PlainQt(benchmark::State& state) {
  for (auto _ : state) {
    PlainPage p;
    QPixmap frame = p.top->grab();
    benchmark::DoNotOptimize(frame);
  }
}

// The page is built once, so each iteration is just one scroll step and one frame. The offset
// moves 20 px per frame and wraps to 0 when the next step would pass the maximum. With a maximum
// of 50 it goes 0, 20, 40, 0.
void BM_ScrollFrame_UiLayer(benchmark::State& state) {
  Page p;
  double y = 0;
  const double max = p.table->max_offset().y;
  for (auto _ : state) {
    y = y + 20 > max ? 0 : y + 20;
    p.table->set_content_offset(Point{0, y});
    QPixmap frame = qt::widget(*p.window)->grab();
    benchmark::DoNotOptimize(frame);
  }
}

void BM_ScrollFrame_PlainQt(benchmark::State& state) {
  PlainPage p;
  QScrollBar* bar = p.area->verticalScrollBar();
  int y = 0;
  for (auto _ : state) {
    // Same 20 px step and wrap as the UI-layer version, checked against the scroll bar's maximum
    // on every iteration.
    y = y + 20 > bar->maximum() ? 0 : y + 20;
    bar->setValue(y);
    QPixmap frame = p.top->grab();
    benchmark::DoNotOptimize(frame);
  }
}

BENCHMARK(BM_BuildAndShow_UiLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildAndShow_PlainQt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame_UiLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame_PlainQt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Headless mode and the 320 x 568 screen at scale 1 are set before any benchmark creates a
  // window.
  Application::ensure_headless();
  Screen::configure(Size{320, 568}, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
