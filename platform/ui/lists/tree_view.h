// An expandable tree of rows on a table view: the data source names the
// children of each item (opaque pointers the app owns), expanded items show
// theirs indented one level deeper, and choosing a row with children opens
// or closes it unless the delegate says otherwise.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "platform/ui/lists/table_view.h"

namespace pelora::ui {

class TreeView;
using TreeItem = const void*;

class TreeViewDataSource {
 public:
  virtual ~TreeViewDataSource() = default;
  // `parent` nullptr: the top level.
  virtual int number_of_children(TreeView&, TreeItem parent) = 0;
  virtual TreeItem child(TreeView&, int index, TreeItem parent) = 0;
  virtual std::shared_ptr<TableViewCell> cell_for_item(TreeView&, TreeItem item, int level) = 0;
};

class TreeViewDelegate {
 public:
  virtual ~TreeViewDelegate() = default;
  virtual double height_for_item(TreeView&, TreeItem, int level) { return -1; }
  virtual bool should_expand(TreeView&, TreeItem) { return true; }
  virtual bool should_collapse(TreeView&, TreeItem) { return true; }
  virtual void did_expand(TreeView&, TreeItem) {}
  virtual void did_collapse(TreeView&, TreeItem) {}
  virtual void did_select_item(TreeView&, TreeItem) {}
  virtual void will_display_cell(TreeView&, TableViewCell&, TreeItem) {}
};

class TreeView : public View, private TableViewDataSource, private TableViewDelegate {
 public:
  explicit TreeView(const Rect& frame = Rect());
  ~TreeView() override;
  void set_data_source(TreeViewDataSource* d) { source_ = d; }
  void set_delegate(TreeViewDelegate* d) { delegate_ = d; }
  TableView& table() { return *table_; }
  std::shared_ptr<TableViewCell> dequeue_reusable_cell(const std::string& id) { return table_->dequeue_reusable_cell(id); }

  void reload_data();
  void reload_rows_for_items(const std::vector<TreeItem>& items);
  void expand(TreeItem item);
  void collapse(TreeItem item);
  bool is_expanded(TreeItem item) const { return expanded_.count(item) > 0; }
  // Forgets which items are open, without asking the delegate: the data
  // source is about to hand out new items, and an old item's address may
  // come back as a new one's.
  void forget_expanded() { expanded_.clear(); }
  int level_for_item(TreeItem item) const;
  TreeItem parent_for_item(TreeItem item) const;
  // The rows shown, top to bottom.
  const std::vector<TreeItem>& rows() const { return rows_; }
  int row_for_item(TreeItem item) const;
  TableViewCell* cell_for_item(TreeItem item) const;
  // What a tap on the item's row does.
  void select_item(TreeItem item);
  void set_expands_on_select(bool e) { expands_on_select_ = e; }

 protected:
  void layout_subviews() override;

 private:
  void flatten();
  void walk(TreeItem parent, int level);
  int number_of_rows(TableView&, int) override;
  std::shared_ptr<TableViewCell> cell_for_row(TableView&, IndexPath ip) override;
  double height_for_row(TableView&, IndexPath ip) override;
  void did_select_row(TableView&, IndexPath ip) override;
  void will_display_cell(TableView&, TableViewCell& c, IndexPath ip) override;

  std::shared_ptr<TableView> table_;
  TreeViewDataSource* source_ = nullptr;
  TreeViewDelegate* delegate_ = nullptr;
  std::set<TreeItem> expanded_;
  std::vector<TreeItem> rows_;
  std::vector<int> levels_;
  std::vector<TreeItem> parents_;
  bool expands_on_select_ = true;
};

}  // namespace pelora::ui
