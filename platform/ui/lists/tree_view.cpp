/*
 * Shows a tree on a one-section table by flattening the visible items into three parallel arrays,
 * rows_, levels_ and parents_, where index r describes table row r. The tree acts as its own
 * table's data source and delegate, answers from those arrays, and passes each question on to its
 * own data source or delegate with the item and its level. Every expand or collapse rebuilds the
 * arrays from the top and reloads the whole table, so a row number holds only until the next
 * change.
 */
#include "platform/ui/lists/tree_view.h"

#include <algorithm>

namespace pelora::ui {

TreeView::TreeView(const Rect& frame) : View(frame) {
  table_ = std::make_shared<TableView>(bounds());
  table_->set_data_source(this);
  table_->set_delegate(this);
  add_subview(table_);
}

// Detaches the table from this tree so that it no longer calls back into it once the tree is gone.
TreeView::~TreeView() {
  table_->set_data_source(nullptr);
  table_->set_delegate(nullptr);
}

void TreeView::layout_subviews() { table_->set_frame(bounds()); }

// Depth first, parents before children: with top items A (expanded, children A1 and A2) and B, the
// rows become A, A1, A2, B with levels 0, 1, 1, 0 and parents null, A, A, null.
void TreeView::walk(TreeItem parent, int level) {
  int n = source_->number_of_children(*this, parent);
  for (int i = 0; i < n; ++i) {
    TreeItem item = source_->child(*this, i, parent);
    rows_.push_back(item);
    levels_.push_back(level);
    parents_.push_back(parent);
    if (expanded_.count(item)) walk(item, level + 1);
  }
}

void TreeView::flatten() {
  rows_.clear();
  levels_.clear();
  parents_.clear();
  if (source_) walk(nullptr, 0);
}

void TreeView::reload_data() {
  flatten();
  table_->reload_data();
}

// Items not currently shown are skipped rather than reloaded.
void TreeView::reload_rows_for_items(const std::vector<TreeItem>& items) {
  std::vector<IndexPath> ips;
  for (TreeItem it : items) {
    int r = row_for_item(it);
    if (r >= 0) ips.push_back(IndexPath{0, r});
  }
  table_->reload_rows(ips);
}

void TreeView::expand(TreeItem item) {
  if (expanded_.count(item) || (delegate_ && !delegate_->should_expand(*this, item))) return;
  expanded_.insert(item);
  reload_data();
  if (delegate_) delegate_->did_expand(*this, item);
}

void TreeView::collapse(TreeItem item) {
  if (!expanded_.count(item) || (delegate_ && !delegate_->should_collapse(*this, item))) return;
  expanded_.erase(item);
  reload_data();
  if (delegate_) delegate_->did_collapse(*this, item);
}

// Linear search; gives -1 for an item that is absent or under a collapsed parent.
int TreeView::row_for_item(TreeItem item) const {
  auto it = std::find(rows_.begin(), rows_.end(), item);
  return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int TreeView::level_for_item(TreeItem item) const {
  int r = row_for_item(item);
  return r < 0 ? -1 : levels_[r];
}

TreeItem TreeView::parent_for_item(TreeItem item) const {
  int r = row_for_item(item);
  return r < 0 ? nullptr : parents_[r];
}

TableViewCell* TreeView::cell_for_item(TreeItem item) const {
  int r = row_for_item(item);
  return r < 0 ? nullptr : table_->cell_for_row(IndexPath{0, r});
}

void TreeView::select_item(TreeItem item) {
  if (delegate_) delegate_->did_select_item(*this, item);
  // The delegate hears every selection, but the toggle follows only for items that have children.
  if (!expands_on_select_ || !source_ || source_->number_of_children(*this, item) == 0) return;
  if (is_expanded(item)) collapse(item);
  else expand(item);
}

int TreeView::number_of_rows(TableView&, int) { return static_cast<int>(rows_.size()); }

std::shared_ptr<TableViewCell> TreeView::cell_for_row(TableView&, IndexPath ip) {
  return source_ ? source_->cell_for_item(*this, rows_[ip.row], levels_[ip.row]) : nullptr;
}

double TreeView::height_for_row(TableView&, IndexPath ip) {
  return delegate_ ? delegate_->height_for_item(*this, rows_[ip.row], levels_[ip.row]) : -1;
}

void TreeView::did_select_row(TableView& t, IndexPath ip) {
  t.deselect_row(ip, false);
  select_item(rows_[ip.row]);
}

void TreeView::will_display_cell(TableView&, TableViewCell& c, IndexPath ip) {
  if (delegate_) delegate_->will_display_cell(*this, c, rows_[ip.row]);
}

}  // namespace pelora::ui
