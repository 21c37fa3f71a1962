// A collection of items laid out by a flow layout on a scroll view. The
// layout is computed from the index alone: scrolling vertically, items fill
// rows left to right; scrolling horizontally (the live grid), they fill
// columns top to bottom, so with a page-wide set of columns each page is
// filled column by column. A section may have a header before its items and
// a footer after them, each across the whole width (or height). Cells and
// those views exist only while on screen and are reused by identifier.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/lists/index_path.h"
#include "platform/ui/lists/scroll_view.h"

namespace pelora::ui {

class CollectionView;

class CollectionViewCell : public View {
 public:
  explicit CollectionViewCell(std::string reuse_identifier = "") : View(Rect(0, 0, 50, 50)), reuse_id_(std::move(reuse_identifier)) {}
  const std::string& reuse_identifier() const { return reuse_id_; }
  bool selected() const { return selected_; }
  virtual void set_selected(bool s) { selected_ = s; }
  virtual void prepare_for_reuse() {}

 private:
  friend class CollectionView;
  std::string reuse_id_;
  bool selected_ = false;
};

enum class ScrollDirection { Vertical, Horizontal };
enum class SupplementaryKind { Header, Footer };

struct FlowLayout {
  ScrollDirection direction = ScrollDirection::Vertical;
  Size item_size{50, 50};
  double line_spacing = 10;       // between rows (vertical) or columns (horizontal)
  double interitem_spacing = 10;  // between items of one row or column
  EdgeInsets section_inset;
  // Extent along the scrolling axis of each section's header and footer;
  // 0: none.
  double header_extent = 0;
  double footer_extent = 0;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int number_of_sections(CollectionView&) { return 1; }
  virtual int number_of_items(CollectionView&, int section) = 0;
  virtual std::shared_ptr<CollectionViewCell> cell_for_item(CollectionView&, IndexPath ip) = 0;
  // A section's header or footer (dequeued like a cell); none leaves the
  // place empty.
  virtual std::shared_ptr<CollectionViewCell> supplementary_view(CollectionView&, SupplementaryKind, int section) {
    return nullptr;
  }
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  // Width or height not above 0: the layout's item size.
  virtual Size size_for_item(CollectionView&, IndexPath) { return Size{-1, -1}; }
  // A negative top: the layout's section inset.
  virtual EdgeInsets inset_for_section(CollectionView&, int) { return EdgeInsets{-1, -1, -1, -1}; }
  virtual bool should_select_item(CollectionView&, IndexPath) { return true; }
  virtual void did_select_item(CollectionView&, IndexPath) {}
  virtual void did_deselect_item(CollectionView&, IndexPath) {}
  virtual void will_display_cell(CollectionView&, CollectionViewCell&, IndexPath) {}
};

class CollectionView : public ScrollView {
 public:
  explicit CollectionView(const Rect& frame = Rect(), FlowLayout layout = {});

  void set_data_source(CollectionViewDataSource* d) { data_source_ = d; }
  void set_delegate(CollectionViewDelegate* d);
  const FlowLayout& layout() const { return layout_; }
  void set_layout(const FlowLayout& l);
  void set_allows_selection(bool a) { allows_selection_ = a; }

  void register_cell(const std::string& identifier, std::function<std::shared_ptr<CollectionViewCell>()> make);
  // Always a cell for a registered identifier (reused when one waits).
  std::shared_ptr<CollectionViewCell> dequeue_reusable_cell(const std::string& identifier, IndexPath ip);

  void reload_data();
  void reload_items(const std::vector<IndexPath>& items);
  int number_of_sections() const { return static_cast<int>(frames_.size()); }
  int number_of_items(int section) const;
  // The item's frame in content coordinates.
  Rect frame_for_item(IndexPath ip) const;
  bool index_path_for_item_at(Point content_point, IndexPath* out) const;
  CollectionViewCell* cell_for_item(IndexPath ip) const;
  // A section's header or footer place in content coordinates (empty when
  // the layout has none), and the view shown there now.
  Rect frame_for_supplementary(SupplementaryKind kind, int section) const;
  CollectionViewCell* supplementary_for(SupplementaryKind kind, int section) const;
  bool index_path_for_cell(const CollectionViewCell* c, IndexPath* out) const;
  std::vector<CollectionViewCell*> visible_cells() const;
  std::vector<IndexPath> index_paths_for_visible_items() const;
  size_t cells_made() const;

  void select_item(IndexPath ip, bool animated);
  void deselect_item(IndexPath ip, bool animated);
  const std::set<IndexPath>& selected_items() const { return selected_; }
  void scroll_to_item(IndexPath ip, bool animated);
  void tap_item(IndexPath ip);

 protected:
  void offset_changed() override;

 private:
  void compute();
  void update_visible();
  void recycle(const IndexPath& ip);
  using SupplementaryKey = std::pair<SupplementaryKind, int>;
  void recycle_supplementary(const SupplementaryKey& key);
  void recycle_all_supplementary();

  CollectionViewDataSource* data_source_ = nullptr;
  CollectionViewDelegate* delegate_ = nullptr;
  FlowLayout layout_;
  std::vector<std::vector<Rect>> frames_;
  std::vector<Rect> header_frames_, footer_frames_;
  std::map<SupplementaryKey, std::shared_ptr<CollectionViewCell>> visible_supplementary_;
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> pool_;
  std::map<std::string, std::function<std::shared_ptr<CollectionViewCell>()>> makers_;
  std::set<IndexPath> selected_;
  bool allows_selection_ = true;
  bool laying_out_ = false;
  bool loaded_ = false;
  Size laid_out_for_;
  std::shared_ptr<TapGestureRecognizer> tap_;
};

}  // namespace pelora::ui
