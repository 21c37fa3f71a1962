/*
 * Lays out a scrolling grid in flow fashion and shows cells only where it is visible. compute()
 * places every header, item and footer along the scroll axis into frame vectors. update_visible()
 * adds cells from the data source for frames that intersect the bounds and recycles the rest into
 * per-identifier pools. reload_data() redoes both from scratch, and offset_changed() drives the
 * first load, a relayout on size change and the refresh on each scroll. A tap recogniser on the
 * view maps a tap's location to an item, while selected_ keeps the selection across cell reuse.
 */
#include "platform/ui/lists/collection_view.h"

#include <algorithm>
#include <cmath>

namespace pelora::ui {

// cancels_touches_in_view is false so cells still receive their raw touches while this tap
// recognises.
CollectionView::CollectionView(const Rect& frame, FlowLayout layout) : ScrollView(frame), layout_(layout) {
  tap_ = std::make_shared<TapGestureRecognizer>();
  tap_->cancels_touches_in_view = false;
  // An item whose own views take taps keeps them, as a control keeps its
  // own: the item's single tap, waiting for its double tap to fail, would
  // otherwise lose to this tap, which recognises at once.
  tap_->should_receive_touch = [this](GestureRecognizer&, View* touched) {
    // Walks from the hit view up to, but not including, this view. Any enabled tap recogniser
    // found on the way makes this tap ignore the touch.
    for (View* v = touched; v && v != this; v = v->superview())
      for (const auto& g : v->gesture_recognizers())
        if (g->enabled() && dynamic_cast<TapGestureRecognizer*>(g.get())) return false;
    return true;
  };
  tap_->add_target([this](GestureRecognizer& g) {
    IndexPath ip;
    // A tap between items, where no frame contains the point, selects nothing.
    if (index_path_for_item_at(g.location_in(this), &ip)) tap_item(ip);
  });
  add_gesture_recognizer(tap_);
}

void CollectionView::set_delegate(CollectionViewDelegate* d) {
  delegate_ = d;
  // The scroll view keeps the same pointer for its scroll callbacks, while delegate_ serves the
  // layout and selection calls.
  ScrollView::set_delegate(d);
}

void CollectionView::set_layout(const FlowLayout& l) {
  layout_ = l;
  // Before the first load the new layout is only stored; offset_changed lays it out when it loads.
  if (loaded_) reload_data();
}

void CollectionView::register_cell(const std::string& identifier, std::function<std::shared_ptr<CollectionViewCell>()> make) {
  // A later registration under the same identifier replaces the earlier maker.
  makers_[identifier] = std::move(make);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeue_reusable_cell(const std::string& identifier, IndexPath) {
  // Pooled cells are used first, and the maker runs only when the pool is empty. An unknown
  // identifier with an empty pool yields null. The index path is unused.
  auto& pool = pool_[identifier];
  if (!pool.empty()) {
    auto c = pool.back();
    pool.pop_back();
    c->prepare_for_reuse();
    return c;
  }
  auto it = makers_.find(identifier);
  if (it == makers_.end()) return nullptr;
  auto c = it->second();
  // Stamps the identifier if the maker did not set one, so recycle() pools the cell instead of
  // dropping it.
  if (c && c->reuse_id_.empty()) c->reuse_id_ = identifier;
  return c;
}

size_t CollectionView::cells_made() const {
  // Counts visible item cells plus everything waiting in every pool, including pooled headers and
  // footers.
  size_t n = visible_.size();
  for (auto& [id, pool] : pool_) n += pool.size();
  return n;
}

void CollectionView::compute() {
  frames_.clear();
  header_frames_.clear();
  footer_frames_.clear();
  const Rect b = bounds();
  // Remembered so offset_changed can tell when the bounds size changed and the layout is stale.
  laid_out_for_ = b.size;
  const bool horizontal = layout_.direction == ScrollDirection::Horizontal;
  double pos = 0;  // along the scrolling axis
  double extent = 0;
  int sections = data_source_ ? data_source_->number_of_sections(*this) : 0;
  for (int s = 0; s < sections; ++s) {
    // A negative top inset, which is also what applies with no delegate, selects the layout's
    // section_inset.
    EdgeInsets in = delegate_ ? delegate_->inset_for_section(*this, s) : EdgeInsets{-1, -1, -1, -1};
    if (in.top < 0) in = layout_.section_inset;
    int n = data_source_->number_of_items(*this, s);
    // The header spans the cross axis before the section's inset.
    header_frames_.push_back(layout_.header_extent <= 0 ? Rect()
                             : horizontal ? Rect(pos, 0, layout_.header_extent, b.height())
                                          : Rect(0, pos, b.width(), layout_.header_extent));
    // A zero or negative header_extent gives an empty header frame that takes no room.
    pos += std::max(0.0, layout_.header_extent);
    std::vector<Rect> fr;
    fr.reserve(n);
    // Cross axis: the room for items in one line (row or column).
    const double room = horizontal ? b.height() - in.top - in.bottom : b.width() - in.left - in.right;
    double line_start = pos + (horizontal ? in.left : in.top);
    double cross = 0, line_thickness = 0;
    for (int i = 0; i < n; ++i) {
      // A non-positive width or height from the delegate, or having no delegate, falls back to
      // layout_.item_size.
      Size sz = delegate_ ? delegate_->size_for_item(*this, IndexPath{s, i}) : Size{-1, -1};
      if (sz.width <= 0 || sz.height <= 0) sz = layout_.item_size;
      double along = horizontal ? sz.width : sz.height;
      double across = horizontal ? sz.height : sz.width;
      // A new line when this item does not fit after the previous ones (a
      // small tolerance absorbs the rounding of computed sizes).
      if (cross > 0 && cross + across > room + 0.01) {
        // The next line starts after the thickest item of this line plus line_spacing.
        line_start += line_thickness + layout_.line_spacing;
        cross = 0;
        line_thickness = 0;
      }
      Rect r = horizontal ? Rect(line_start, in.top + cross, sz.width, sz.height)
                          : Rect(in.left + cross, line_start, sz.width, sz.height);
      fr.push_back(r);
      cross += across + layout_.interitem_spacing;
      line_thickness = std::max(line_thickness, along);
    }
    double end = line_start + line_thickness + (horizontal ? in.right : in.bottom);
    // An empty section still takes up its leading and trailing insets.
    pos = n > 0 ? end : pos + (horizontal ? in.left + in.right : in.top + in.bottom);
    footer_frames_.push_back(layout_.footer_extent <= 0 ? Rect()
                             : horizontal ? Rect(pos, 0, layout_.footer_extent, b.height())
                                          : Rect(0, pos, b.width(), layout_.footer_extent));
    pos += std::max(0.0, layout_.footer_extent);
    extent = std::max(extent, pos);
    frames_.push_back(std::move(fr));
  }
  // The cross-axis size equals the bounds, so scrolling happens only along the scroll axis.
  set_content_size(horizontal ? Size{extent, b.height()} : Size{b.width(), extent});
}

int CollectionView::number_of_items(int section) const {
  if (section < 0 || section >= number_of_sections()) return 0;
  // Counts from the computed frames, not the data source, so the result matches the last
  // compute().
  return static_cast<int>(frames_[section].size());
}

Rect CollectionView::frame_for_item(IndexPath ip) const {
  // Out-of-range index paths, including bad sections, give an empty Rect.
  if (ip.row < 0 || ip.row >= number_of_items(ip.section)) return Rect();
  return frames_[ip.section][ip.row];
}

bool CollectionView::index_path_for_item_at(Point p, IndexPath* out) const {
  // Scans linearly in the frames' coordinate space, and the first frame that contains the point
  // wins.
  for (int s = 0; s < number_of_sections(); ++s)
    for (int i = 0; i < number_of_items(s); ++i)
      if (frames_[s][i].contains(p)) {
        if (out) *out = IndexPath{s, i};
        return true;
      }
  return false;
}

void CollectionView::recycle(const IndexPath& ip) {
  auto it = visible_.find(ip);
  if (it == visible_.end()) return;
  auto cell = it->second;
  visible_.erase(it);
  cell->remove_from_superview();
  // A cell without a reuse identifier is dropped, not pooled.
  if (!cell->reuse_identifier().empty()) pool_[cell->reuse_identifier()].push_back(cell);
}

void CollectionView::recycle_supplementary(const SupplementaryKey& key) {
  auto it = visible_supplementary_.find(key);
  if (it == visible_supplementary_.end()) return;
  auto view = it->second;
  visible_supplementary_.erase(it);
  view->remove_from_superview();
  if (!view->reuse_identifier().empty()) pool_[view->reuse_identifier()].push_back(view);
}

void CollectionView::recycle_all_supplementary() {
  std::vector<SupplementaryKey> keys;
  // Keys are copied first because recycling erases entries from the map being iterated.
  for (auto& [key, v] : visible_supplementary_) keys.push_back(key);
  for (auto& key : keys) recycle_supplementary(key);
}

Rect CollectionView::frame_for_supplementary(SupplementaryKind kind, int section) const {
  const auto& frames = kind == SupplementaryKind::Header ? header_frames_ : footer_frames_;
  return section >= 0 && section < static_cast<int>(frames.size()) ? frames[section] : Rect();
}

CollectionViewCell* CollectionView::supplementary_for(SupplementaryKind kind, int section) const {
  auto it = visible_supplementary_.find({kind, section});
  return it == visible_supplementary_.end() ? nullptr : it->second.get();
}

void CollectionView::update_visible() {
  // The flag makes a nested call, made while cells are being added or framed, return at once.
  // Without a data source nothing is shown.
  if (laying_out_ || !data_source_) return;
  laying_out_ = true;
  const Rect vis = bounds();
  std::vector<SupplementaryKey> gone_supplementary;
  for (auto& [key, v] : visible_supplementary_)
    if (!frame_for_supplementary(key.first, key.second).intersects(vis)) gone_supplementary.push_back(key);
  // Off-screen views go back to the pools first, so the data source can dequeue them for the newly
  // visible ones.
  for (auto& key : gone_supplementary) recycle_supplementary(key);
  for (int s = 0; s < number_of_sections(); ++s) {
    for (SupplementaryKind kind : {SupplementaryKind::Header, SupplementaryKind::Footer}) {
      const Rect r = frame_for_supplementary(kind, s);
      if (!r.intersects(vis)) continue;
      if (auto it = visible_supplementary_.find({kind, s}); it != visible_supplementary_.end()) {
        // A view already on screen is only moved to its current frame, not requested again.
        it->second->set_frame(r);
        continue;
      }
      auto view = data_source_->supplementary_view(*this, kind, s);
      // A null view from the data source leaves that header or footer absent.
      if (!view) continue;
      view->set_frame(r);
      add_subview(view);
      visible_supplementary_[{kind, s}] = view;
    }
  }
  std::vector<IndexPath> gone;
  for (auto& [ip, c] : visible_)
    if (!frame_for_item(ip).intersects(vis)) gone.push_back(ip);
  for (auto& ip : gone) recycle(ip);
  for (int s = 0; s < number_of_sections(); ++s) {
    for (int i = 0; i < number_of_items(s); ++i) {
      IndexPath ip{s, i};
      const Rect& r = frames_[s][i];
      if (!r.intersects(vis)) continue;
      if (auto it = visible_.find(ip); it != visible_.end()) {
        it->second->set_frame(r);
        continue;
      }
      auto cell = data_source_->cell_for_item(*this, ip);
      if (!cell) continue;
      cell->set_frame(r);
      // Selection lives in selected_, so a reused cell takes on the state of its new index path.
      cell->set_selected(selected_.count(ip) > 0);
      add_subview(cell);
      visible_[ip] = cell;
      if (delegate_) delegate_->will_display_cell(*this, *cell, ip);
    }
  }
  laying_out_ = false;
}

void CollectionView::reload_data() {
  loaded_ = true;
  std::vector<IndexPath> all;
  for (auto& [ip, c] : visible_) all.push_back(ip);
  // Every visible cell, header and footer is recycled, so each visible item is requested again
  // from the data source after compute().
  for (auto& ip : all) recycle(ip);
  recycle_all_supplementary();
  compute();
  std::set<IndexPath> still;
  for (auto& ip : selected_)
    if (ip.row < number_of_items(ip.section)) still.insert(ip);
  selected_ = still;
  Point o = content_offset(), hi = max_offset();
  // Clamps an offset left past content that has shrunk; a maximum y of 200 with an offset y of 500
  // moves to 200.
  if (o.x > hi.x || o.y > hi.y) set_content_offset(Point{std::min(o.x, hi.x), std::min(o.y, hi.y)});
  update_visible();
}

void CollectionView::reload_items(const std::vector<IndexPath>& items) {
  // Only the listed items are recycled and requested again. Other visible cells are just reframed,
  // and headers and footers are kept.
  for (auto& ip : items) recycle(ip);
  compute();
  update_visible();
}

void CollectionView::offset_changed() {
  if (!loaded_) {
    // The first load waits for a data source and a non-zero width.
    if (data_source_ && bounds().width() > 0) reload_data();
    return;
  }
  if (!(laid_out_for_ == bounds().size)) {
    // A new size (rotation) lays the items out again; sizes may come from the delegate.
    for (auto& ip : index_paths_for_visible_items()) recycle(ip);
    recycle_all_supplementary();
    compute();
  }
  update_visible();
}

CollectionViewCell* CollectionView::cell_for_item(IndexPath ip) const {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second.get();
}

bool CollectionView::index_path_for_cell(const CollectionViewCell* c, IndexPath* out) const {
  // Searches visible cells only; a pooled or off-screen cell gives false.
  for (auto& [ip, cell] : visible_)
    if (cell.get() == c) {
      if (out) *out = ip;
      return true;
    }
  return false;
}

std::vector<CollectionViewCell*> CollectionView::visible_cells() const {
  std::vector<CollectionViewCell*> out;
  for (auto& [ip, c] : visible_) out.push_back(c.get());
  return out;
}

std::vector<IndexPath> CollectionView::index_paths_for_visible_items() const {
  std::vector<IndexPath> out;
  for (auto& [ip, c] : visible_) out.push_back(ip);
  return out;
}

void CollectionView::select_item(IndexPath ip, bool) {
  // Selection is single: every other selected item is deselected, iterating over a copy because
  // deselect_item erases from selected_. The animated flag is ignored.
  for (auto& old : std::set<IndexPath>(selected_)) deselect_item(old, false);
  selected_.insert(ip);
  if (auto* c = cell_for_item(ip)) c->set_selected(true);
}

void CollectionView::deselect_item(IndexPath ip, bool) {
  selected_.erase(ip);
  if (auto* c = cell_for_item(ip)) c->set_selected(false);
}

void CollectionView::scroll_to_item(IndexPath ip, bool animated) {
  Rect r = frame_for_item(ip);
  // An out-of-range item has an empty frame, so nothing scrolls.
  if (r.empty()) return;
  if (paging_enabled()) {
    Rect b = bounds();
    Point p = content_offset();
    // With paging, the offset snaps to the page holding the item's midpoint. Width 320 and mid_x
    // 500 give floor(1.56) = 1, so the offset is 320.
    if (layout_.direction == ScrollDirection::Horizontal && b.width() > 0) p.x = std::floor(r.mid_x() / b.width()) * b.width();
    else if (b.height() > 0) p.y = std::floor(r.mid_y() / b.height()) * b.height();
    set_content_offset(p, animated);
    return;
  }
  scroll_rect_to_visible(r, animated);
}

void CollectionView::tap_item(IndexPath ip) {
  if (!allows_selection_) return;
  // The delegate may veto the tap, and then nothing changes.
  if (delegate_ && !delegate_->should_select_item(*this, ip)) return;
  // The earlier selection is copied so every item this tap deselects is reported before
  // did_select_item. The tapped item itself is never reported as deselected.
  std::set<IndexPath> before = selected_;
  select_item(ip, false);
  if (delegate_) {
    for (auto& old : before)
      if (!(old == ip)) delegate_->did_deselect_item(*this, old);
    delegate_->did_select_item(*this, ip);
  }
}

}  // namespace pelora::ui
