/*
 * Implements the table cell and the table that lays cells out on a scroll view. A cell creates its
 * labels and image view only on first access, inside a content view that layout narrows to leave
 * room for the accessory. compute() lays every section's header, rows and footer down one y axis
 * from the data source and delegate and sets the content size. update_visible() then makes cells
 * only for rows that intersect the bounds and returns off-screen cells to per-identifier pools.
 * offset_changed() runs the first reload_data() once there is a data source and a width,
 * recomputes on width changes, and refreshes the visible cells; selection is kept by index path in
 * selected_ and copied onto each cell as it appears.
 */
#include "platform/ui/lists/table_view.h"

#include <algorithm>

namespace pelora::ui {

// ---------------------------------------------------------------- cell

TableViewCell::TableViewCell(CellStyle style, std::string reuse_identifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuse_id_(std::move(reuse_identifier)) {
  set_background_color(Color::white());
  // The content view starts at the cell's bounds; layout_subviews later narrows it by the width
  // reserved for the accessory.
  content_ = std::make_shared<View>(bounds());
  add_subview(content_);
  // Paints, in this order, the selection fill (only for the Default selection style), the
  // separator, then the built-in accessory mark.
  set_draw_hook([this](Painter& p, const Rect& b) {
    if (selected_ && selection_style_ == CellSelectionStyle::Default) p.fill_rect(b, Color::rgb(217, 217, 217));
    // A 0.5-wide line centred 0.25 above the bottom edge covers exactly the last half point, so it
    // stays inside the bounds; it spans between the left and right insets.
    if (separator_)
      p.line(Point{b.x() + separator_insets_.left, b.max_y() - 0.25}, Point{b.max_x() - separator_insets_.right, b.max_y() - 0.25},
             separator_color_, 0.5);
    // The built-in mark is drawn only when no accessory view replaces it, 20 points in from the
    // right edge and vertically centred.
    if (accessory_ != CellAccessory::None && !accessory_view_) {
      double x = b.max_x() - 20, y = b.mid_y();
      Color c = accessory_ == CellAccessory::Checkmark ? Color::rgb(0, 122, 255) : Color::rgb(199, 199, 204);
      // Two strokes make a right-pointing chevron 6 wide and 12 tall; the else branch draws the
      // checkmark tick.
      if (accessory_ == CellAccessory::DisclosureIndicator) {
        p.line(Point{x, y - 6}, Point{x + 6, y}, c, 2);
        p.line(Point{x + 6, y}, Point{x, y + 6}, c, 2);
      } else {
        p.line(Point{x - 4, y}, Point{x, y + 5}, c, 2);
        p.line(Point{x, y + 5}, Point{x + 8, y - 6}, c, 2);
      }
    }
  });
}

Label& TableViewCell::text_label() {
  // Made on first access and laid out at once so it has a frame immediately; later calls return
  // the same label.
  if (!text_) {
    text_ = std::make_shared<Label>();
    text_->set_font(Font::system(17));
    content_->add_subview(text_);
    layout_subviews();
  }
  return *text_;
}

Label& TableViewCell::detail_text_label() {
  if (!detail_) {
    detail_ = std::make_shared<Label>();
    // A Subtitle detail uses a 12-point font under the title; a Value1 detail is grey and
    // right-aligned in the right half.
    detail_->set_font(Font::system(style_ == CellStyle::Subtitle ? 12 : 17));
    detail_->set_text_color(style_ == CellStyle::Value1 ? Color::rgb(142, 142, 147) : Color::black());
    if (style_ == CellStyle::Value1) detail_->set_alignment(TextAlignment::Right);
    content_->add_subview(detail_);
    layout_subviews();
  }
  return *detail_;
}

ImageView& TableViewCell::image_view() {
  if (!image_) {
    image_ = std::make_shared<ImageView>();
    image_->set_content_mode(ContentMode::AspectFit);
    content_->add_subview(image_);
    layout_subviews();
  }
  return *image_;
}

void TableViewCell::set_accessory(CellAccessory a) {
  accessory_ = a;
  layout_subviews();
  set_needs_display();
}

void TableViewCell::set_accessory_view(std::shared_ptr<View> v) {
  // The old view is detached first; passing nullptr brings back the built-in mark for the current
  // accessory.
  if (accessory_view_) accessory_view_->remove_from_superview();
  accessory_view_ = std::move(v);
  if (accessory_view_) add_subview(accessory_view_);
  layout_subviews();
}

// The animated flag is ignored; only the stored flag changes and a redraw follows.
void TableViewCell::set_selected(bool s, bool) {
  selected_ = s;
  set_needs_display();
}

void TableViewCell::set_separator(bool shown, Color c, EdgeInsets insets) {
  separator_ = shown;
  separator_color_ = c;
  // Nothing here clears own_insets_, so once a cell sets its own insets the table's insets never
  // replace them.
  if (!own_insets_) separator_insets_ = insets;
  set_needs_display();
}

void TableViewCell::set_separator_insets(EdgeInsets insets) {
  own_insets_ = true;
  separator_insets_ = insets;
  set_needs_display();
}

void TableViewCell::layout_subviews() {
  Rect b = bounds();
  // right is the width kept clear on the right: e.g. a 51-wide switch in a 320 cell sits at x =
  // 320-15-51 = 254, right = 66, and the content view is 254 wide; the built-in mark takes 33.
  double right = 0;
  if (accessory_view_) {
    Size s = accessory_view_->bounds().size;
    accessory_view_->set_frame(Rect(b.width() - 15 - s.width, (b.height() - s.height) / 2, s.width, s.height));
    right = s.width + 15;
  } else if (accessory_ != CellAccessory::None) {
    right = 33;
  }
  content_->set_frame(Rect(0, 0, b.width() - right, b.height()));
  double x = 15;
  // The image fits the height minus 8 and keeps its aspect: a 40x40 image in a 44 row gets h = w =
  // 36, and text starts at 15+36+15 = 66.
  if (image_ && !image_->image().empty()) {
    Size s = image_->image().size();
    double h = std::min(s.height, b.height() - 8);
    double w = s.height > 0 ? s.width * h / s.height : 0;
    image_->set_frame(Rect(15, (b.height() - h) / 2, w, h));
    x = 15 + w + 15;
  }
  // Text keeps a 15-point margin on the right of the content view; Value1 splits this width into
  // two halves.
  double w = content_->bounds().width() - x - 15;
  if (style_ == CellStyle::Subtitle && detail_) {
    if (text_) text_->set_frame(Rect(x, 4, w, b.height() / 2 - 2));
    detail_->set_frame(Rect(x, b.height() / 2, w, b.height() / 2 - 4));
  } else if (style_ == CellStyle::Value1 && detail_) {
    if (text_) text_->set_frame(Rect(x, 0, w / 2, b.height()));
    detail_->set_frame(Rect(x + w / 2, 0, w / 2, b.height()));
  } else if (text_) {
    text_->set_frame(Rect(x, 0, w, b.height()));
  }
}

// ---------------------------------------------------------------- table

TableView::TableView() : TableView(Rect()) {}

TableView::TableView(const Rect& frame) : ScrollView(frame) {
  set_background_color(Color::white());
  set_always_bounce_vertical(true);
  tap_ = std::make_shared<TapGestureRecognizer>();
  // Cells keep their raw touches; the tap only selects.
  tap_->cancels_touches_in_view = false;
  tap_->add_target([this](GestureRecognizer& g) { on_tap(g); });
  add_gesture_recognizer(tap_);
}

void TableView::set_delegate(TableViewDelegate* d) {
  // Stored twice so the same object receives the table callbacks and the scroll view's callbacks.
  delegate_ = d;
  ScrollView::set_delegate(d);
}

void TableView::set_table_header_view(std::shared_ptr<View> v) {
  if (header_) header_->remove_from_superview();
  header_ = std::move(v);
  if (header_) add_subview(header_);
  // Before the first load nothing is rebuilt; the first reload_data places the header and footer.
  if (loaded_) reload_data();
}

void TableView::set_table_footer_view(std::shared_ptr<View> v) {
  if (footer_) footer_->remove_from_superview();
  footer_ = std::move(v);
  if (footer_) add_subview(footer_);
  if (loaded_) reload_data();
}

void TableView::set_separator(bool shown, Color c, EdgeInsets insets) {
  separator_ = shown;
  separator_color_ = c;
  separator_insets_ = insets;
  // Only cells on screen change now; other rows get these values in update_visible when they
  // appear.
  for (auto& [ip, cell] : visible_) cell->set_separator(shown, c, insets);
}

void TableView::register_cell(const std::string& identifier, std::function<std::shared_ptr<TableViewCell>()> make) {
  makers_[identifier] = std::move(make);
}

std::shared_ptr<TableViewCell> TableView::dequeue_reusable_cell(const std::string& identifier) {
  // operator[] creates an empty pool for an identifier seen for the first time.
  auto& pool = pool_[identifier];
  if (!pool.empty()) {
    auto c = pool.back();
    pool.pop_back();
    // prepare_for_reuse runs only on pooled cells, never on freshly made ones.
    c->prepare_for_reuse();
    return c;
  }
  auto it = makers_.find(identifier);
  // A fresh cell is not pooled here; it enters the pool only when recycle removes it.
  if (it != makers_.end()) return it->second();
  return nullptr;
}

// Cells without a reuse identifier are dropped on recycle, so they no longer count.
size_t TableView::cells_made() const {
  size_t n = visible_.size();
  for (auto& [id, pool] : pool_) n += pool.size();
  return n;
}

std::shared_ptr<View> TableView::section_label(const std::string& text, double height) const {
  auto l = std::make_shared<Label>(Rect(0, 0, bounds().width(), height));
  l->set_text("   " + text);
  l->set_font(Font::bold_system(15));
  l->set_background_color(Color::rgb(247, 247, 247));
  return l;
}

void TableView::compute() {
  // Section header and footer views are detached and rebuilt on every compute, including the
  // generated title labels.
  for (auto& s : sections_) {
    if (s.header_view) s.header_view->remove_from_superview();
    if (s.footer_view) s.footer_view->remove_from_superview();
  }
  sections_.clear();
  const double width = bounds().width();
  double y = 0;
  if (header_) {
    header_->set_frame(Rect(0, 0, width, header_->bounds().height()));
    y += header_->bounds().height();
  }
  // Without a data source there are no sections and the content height is just the table header
  // plus footer.
  int n = data_source_ ? data_source_->number_of_sections(*this) : 0;
  for (int s = 0; s < n; ++s) {
    Section sec;
    std::string title = data_source_->title_for_header(*this, s);
    sec.header_view = delegate_ ? delegate_->view_for_header(*this, s) : nullptr;
    // A negative delegate height falls back to the header view's own height, else 22 for a titled
    // section, else 0; e.g. no view and title "A" gives 22 and a generated label.
    double hh = delegate_ ? delegate_->height_for_header(*this, s) : -1;
    if (hh < 0) hh = (sec.header_view ? sec.header_view->bounds().height() : title.empty() ? 0 : 22);
    // A delegate returning 0 for a titled section suppresses the generated label.
    if (!sec.header_view && !title.empty() && hh > 0) sec.header_view = section_label(title, hh);
    sec.header_y = y;
    sec.header_h = hh;
    y += hh;
    int rows = data_source_->number_of_rows(*this, s);
    // Rows are stacked back to back, so row_y ascends within a section, which the binary search in
    // index_path_for_row_at relies on.
    for (int r = 0; r < rows; ++r) {
      double h = delegate_ ? delegate_->height_for_row(*this, IndexPath{s, r}) : -1;
      if (h < 0) h = row_height_;
      sec.row_y.push_back(y);
      sec.row_h.push_back(h);
      y += h;
    }
    std::string ftitle = data_source_->title_for_footer(*this, s);
    sec.footer_view = delegate_ ? delegate_->view_for_footer(*this, s) : nullptr;
    double fh = delegate_ ? delegate_->height_for_footer(*this, s) : -1;
    if (fh < 0) fh = (sec.footer_view ? sec.footer_view->bounds().height() : ftitle.empty() ? 0 : 22);
    if (!sec.footer_view && !ftitle.empty() && fh > 0) sec.footer_view = section_label(ftitle, fh);
    sec.footer_y = y;
    sec.footer_h = fh;
    y += fh;
    // Iterating over the two member pointers lets header and footer share the framing code.
    for (auto* v : {&sec.header_view, &sec.footer_view}) {
      if (!*v) continue;
      double vy = v == &sec.header_view ? sec.header_y : sec.footer_y;
      double vh = v == &sec.header_view ? sec.header_h : sec.footer_h;
      (*v)->set_frame(Rect(0, vy, width, vh));
      add_subview(*v);
    }
    sections_.push_back(std::move(sec));
  }
  if (footer_) {
    footer_->set_frame(Rect(0, y, width, footer_->bounds().height()));
    y += footer_->bounds().height();
  }
  // Content width equals bounds width, which offset_changed compares to detect a width change.
  set_content_size(Size{width, y});
}

int TableView::number_of_rows(int section) const {
  // Counts come from the last compute, not from the data source directly.
  if (section < 0 || section >= number_of_sections()) return 0;
  return static_cast<int>(sections_[section].row_y.size());
}

Rect TableView::rect_for_row(IndexPath ip) const {
  if (ip.row < 0 || ip.row >= number_of_rows(ip.section)) return Rect();
  auto& s = sections_[ip.section];
  return Rect(0, s.row_y[ip.row], bounds().width(), s.row_h[ip.row]);
}

Rect TableView::rect_for_header(int section) const {
  if (section < 0 || section >= number_of_sections()) return Rect();
  return Rect(0, sections_[section].header_y, bounds().width(), sections_[section].header_h);
}

bool TableView::index_path_for_row_at(Point p, IndexPath* out) const {
  for (int s = 0; s < number_of_sections(); ++s) {
    auto& sec = sections_[s];
    // upper_bound finds the first row starting below p.y; the row before it is the candidate. Rows
    // at 0, 44, 88 of height 44 and p.y = 50 give r = 1; a point in a header or footer fails the
    // height test and the next section is tried.
    auto it = std::upper_bound(sec.row_y.begin(), sec.row_y.end(), p.y);
    if (it == sec.row_y.begin()) continue;
    int r = static_cast<int>(it - sec.row_y.begin()) - 1;
    if (p.y < sec.row_y[r] + sec.row_h[r] && p.x >= 0 && p.x < bounds().width()) {
      if (out) *out = IndexPath{s, r};
      return true;
    }
  }
  return false;
}

void TableView::recycle(const IndexPath& ip) {
  auto it = visible_.find(ip);
  if (it == visible_.end()) return;
  auto cell = it->second;
  visible_.erase(it);
  cell->remove_from_superview();
  // Cells with an empty reuse identifier are released instead of pooled.
  if (!cell->reuse_identifier().empty()) pool_[cell->reuse_identifier()].push_back(cell);
}

void TableView::update_visible() {
  // A nested call while cells are being made or framed returns at once.
  if (laying_out_ || !data_source_) return;
  laying_out_ = true;
  Rect vis = bounds();
  // Off-screen cells go back to their pools first, so they can be reused at once.
  std::vector<IndexPath> gone;
  // Paths are collected first because recycle erases from visible_.
  for (auto& [ip, cell] : visible_)
    if (!rect_for_row(ip).intersects(vis)) gone.push_back(ip);
  for (auto& ip : gone) recycle(ip);
  for (int s = 0; s < number_of_sections(); ++s) {
    auto& sec = sections_[s];
    for (int r = 0; r < static_cast<int>(sec.row_y.size()); ++r) {
      IndexPath ip{s, r};
      Rect rr = rect_for_row(ip);
      // Rows wholly above the bounds are skipped; the first row starting at or below the bottom
      // ends this section's scan, since rows ascend.
      if (rr.max_y() <= vis.min_y()) continue;
      if (rr.min_y() >= vis.max_y()) break;
      if (visible_.count(ip)) {
        visible_[ip]->set_frame(rr);
        continue;
      }
      auto cell = data_source_->cell_for_row(*this, ip);
      if (!cell) continue;
      cell->set_frame(rr);
      cell->set_separator(separator_, separator_color_, separator_insets_);
      cell->set_selected(selected_.count(ip) > 0);
      // Index 0 keeps cells behind header, footer and other subviews.
      insert_subview_at(cell, 0);
      visible_[ip] = cell;
      if (delegate_) delegate_->will_display_cell(*this, *cell, ip);
    }
  }
  laying_out_ = false;
}

void TableView::reload_data() {
  loaded_ = true;
  std::vector<IndexPath> all;
  // Keys are copied first because recycle erases from visible_.
  for (auto& [ip, c] : visible_) all.push_back(ip);
  for (auto& ip : all) recycle(ip);
  // A full reload drops every selection.
  selected_.clear();
  compute();
  // Content that shrank: keep the offset inside.
  Point o = content_offset();
  Point hi = max_offset();
  if (o.y > hi.y) set_content_offset(Point{o.x, hi.y});
  update_visible();
}

void TableView::reload_rows(const std::vector<IndexPath>& rows) {
  // Only the named rows that are on screen are recycled, so update_visible asks the data source
  // for them again; compute re-reads every height and the remaining cells are reframed.
  for (auto& ip : rows) recycle(ip);
  compute();
  update_visible();
}

void TableView::reload_sections(const std::set<int>& sections) {
  // Only visible rows need dropping; off-screen rows are requested from the data source when they
  // scroll in.
  std::vector<IndexPath> drop;
  for (auto& [ip, c] : visible_)
    if (sections.count(ip.section)) drop.push_back(ip);
  reload_rows(drop);
}

void TableView::offset_changed() {
  // The first offset change with a data source and a nonzero width starts the initial load.
  if (!loaded_) {
    if (data_source_ && bounds().width() > 0) reload_data();
    return;
  }
  if (!sections_.empty() && std::abs(content_size().width - bounds().width()) > 0.5) {
    // The width changed (rotation): rows take the new width.
    compute();
  }
  update_visible();
}

TableViewCell* TableView::cell_for_row(IndexPath ip) const {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second.get();
}

bool TableView::index_path_for_cell(const TableViewCell* c, IndexPath* out) const {
  for (auto& [ip, cell] : visible_)
    if (cell.get() == c) {
      if (out) *out = ip;
      return true;
    }
  return false;
}

std::vector<TableViewCell*> TableView::visible_cells() const {
  std::vector<TableViewCell*> out;
  for (auto& [ip, c] : visible_) out.push_back(c.get());
  return out;
}

std::vector<IndexPath> TableView::index_paths_for_visible_rows() const {
  std::vector<IndexPath> out;
  for (auto& [ip, c] : visible_) out.push_back(ip);
  return out;
}

void TableView::select_row(IndexPath ip, bool animated, ScrollPosition pos) {
  if (ip.row < 0 || ip.row >= number_of_rows(ip.section)) return;
  if (!multiple_) {
    // Iterates over a copy because deselect_row erases from selected_.
    for (auto& old : std::set<IndexPath>(selected_))
      if (!(old == ip)) deselect_row(old, false);
  }
  selected_.insert(ip);
  if (auto* c = cell_for_row(ip)) c->set_selected(true, animated);
  if (pos != ScrollPosition::None) scroll_to_row(ip, pos, animated);
}

void TableView::deselect_row(IndexPath ip, bool animated) {
  selected_.erase(ip);
  if (auto* c = cell_for_row(ip)) c->set_selected(false, animated);
}

bool TableView::index_path_for_selected_row(IndexPath* out) const {
  if (selected_.empty()) return false;
  // With several selected, gives the smallest path in IndexPath order.
  if (out) *out = *selected_.begin();
  return true;
}

void TableView::scroll_to_row(IndexPath ip, ScrollPosition pos, bool animated) {
  Rect r = rect_for_row(ip);
  // Out-of-range rows yield an empty Rect and are ignored.
  if (r.empty()) return;
  Rect b = bounds();
  Point p = content_offset();
  switch (pos) {
    case ScrollPosition::Top: p.y = r.min_y(); break;
    // A row at y 440, height 44, in a 300-tall view: 462 - 150 = 312.
    case ScrollPosition::Middle: p.y = r.mid_y() - b.height() / 2; break;
    case ScrollPosition::Bottom: p.y = r.max_y() - b.height(); break;
    case ScrollPosition::None: scroll_rect_to_visible(r, animated); return;
  }
  Point lo = min_offset(), hi = max_offset();
  // Clamping keeps rows near either end from scrolling past the content limits.
  p.y = std::clamp(p.y, lo.y, hi.y);
  set_content_offset(p, animated);
}

void TableView::tap_row(IndexPath ip) {
  if (!allows_selection_) return;
  if (delegate_ && !delegate_->should_highlight_row(*this, ip)) return;
  // With multiple selection, tapping a selected row toggles it off.
  if (multiple_ && selected_.count(ip)) {
    deselect_row(ip, false);
    if (delegate_) delegate_->did_deselect_row(*this, ip);
    return;
  }
  IndexPath old;
  // The old selection is read before select_row clears it, because that clearing goes through
  // deselect_row, which does not notify the delegate; the notice is sent here afterwards.
  bool had = !multiple_ && index_path_for_selected_row(&old) && !(old == ip);
  select_row(ip, false, ScrollPosition::None);
  if (had && delegate_) delegate_->did_deselect_row(*this, old);
  if (delegate_) delegate_->did_select_row(*this, ip);
}

void TableView::on_tap(GestureRecognizer& g) {
  IndexPath ip;
  // Taps that fall outside every row do nothing.
  if (index_path_for_row_at(g.location_in(this), &ip)) tap_row(ip);
}

}  // namespace pelora::ui
