// A table: sections of rows on a scroll view, with section headers and
// footers, a table header and footer view, row heights from the delegate,
// cells made only for visible rows and reused by identifier, selection and
// reloading of single rows.
//
// Built on our scroll view rather than a Qt item view: the pages' cells are
// views with their own subviews, buttons and gestures, which a Qt item view
// could only show as index widgets, made for every row and never reused.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/controls/image_view.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/lists/index_path.h"
#include "platform/ui/lists/scroll_view.h"

namespace pelora::ui {

class TableView;

enum class CellStyle { Default, Value1, Subtitle };
enum class CellAccessory { None, DisclosureIndicator, Checkmark };
enum class CellSelectionStyle { None, Default };

class TableViewCell : public View {
 public:
  explicit TableViewCell(CellStyle style = CellStyle::Default, std::string reuse_identifier = "");
  const std::string& reuse_identifier() const { return reuse_id_; }
  View& content_view() { return *content_; }
  Label& text_label();
  Label& detail_text_label();
  ImageView& image_view();
  CellAccessory accessory() const { return accessory_; }
  void set_accessory(CellAccessory a);
  // A view in place of the accessory mark (a switch, a button).
  void set_accessory_view(std::shared_ptr<View> v);
  View* accessory_view() const { return accessory_view_.get(); }
  CellSelectionStyle selection_style() const { return selection_style_; }
  void set_selection_style(CellSelectionStyle s) { selection_style_ = s; }
  bool selected() const { return selected_; }
  virtual void set_selected(bool s, bool animated = false);
  virtual void prepare_for_reuse() {}
  // The table sets each cell's separator as it shows it; insets the cell
  // was given itself stay.
  void set_separator(bool shown, Color c, EdgeInsets insets);
  EdgeInsets separator_insets() const { return separator_insets_; }
  void set_separator_insets(EdgeInsets insets);

 protected:
  void layout_subviews() override;

 private:
  CellStyle style_;
  std::string reuse_id_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> text_, detail_;
  std::shared_ptr<ImageView> image_;
  std::shared_ptr<View> accessory_view_;
  CellAccessory accessory_ = CellAccessory::None;
  CellSelectionStyle selection_style_ = CellSelectionStyle::Default;
  bool selected_ = false;
  bool separator_ = true;
  Color separator_color_ = Color::rgb(200, 199, 204);
  EdgeInsets separator_insets_{0, 15, 0, 0};
  bool own_insets_ = false;
  Color normal_background_ = Color::white();
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int number_of_sections(TableView&) { return 1; }
  virtual int number_of_rows(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cell_for_row(TableView&, IndexPath ip) = 0;
  virtual std::string title_for_header(TableView&, int section) { return {}; }
  virtual std::string title_for_footer(TableView&, int section) { return {}; }
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Negative: use the table's row_height / the default header height.
  virtual double height_for_row(TableView&, IndexPath) { return -1; }
  virtual double height_for_header(TableView&, int section) { return -1; }
  virtual double height_for_footer(TableView&, int section) { return -1; }
  virtual std::shared_ptr<View> view_for_header(TableView&, int section) { return nullptr; }
  virtual std::shared_ptr<View> view_for_footer(TableView&, int section) { return nullptr; }
  virtual void will_display_cell(TableView&, TableViewCell&, IndexPath) {}
  virtual bool should_highlight_row(TableView&, IndexPath) { return true; }
  virtual void did_select_row(TableView&, IndexPath) {}
  virtual void did_deselect_row(TableView&, IndexPath) {}
};

enum class ScrollPosition { None, Top, Middle, Bottom };

class TableView : public ScrollView {
 public:
  TableView();
  explicit TableView(const Rect& frame);

  void set_data_source(TableViewDataSource* d) { data_source_ = d; }
  void set_delegate(TableViewDelegate* d);
  TableViewDataSource* data_source() const { return data_source_; }
  TableViewDelegate* table_delegate() const { return delegate_; }

  double row_height() const { return row_height_; }
  void set_row_height(double h) { row_height_ = h; }
  void set_table_header_view(std::shared_ptr<View> v);
  void set_table_footer_view(std::shared_ptr<View> v);
  View* table_header_view() const { return header_.get(); }
  View* table_footer_view() const { return footer_.get(); }
  void set_separator(bool shown, Color c = Color::rgb(200, 199, 204), EdgeInsets insets = EdgeInsets{0, 15, 0, 0});
  EdgeInsets separator_insets() const { return separator_insets_; }
  void set_separator_insets(EdgeInsets insets) { set_separator(separator_, separator_color_, insets); }
  // Rows beyond the data get no separator lines (the space below stays plain).
  void set_allows_selection(bool a) { allows_selection_ = a; }
  void set_allows_multiple_selection(bool a) { multiple_ = a; }

  // Reuse: a registered identifier always dequeues a cell; an unregistered
  // one gives nullptr when no cell waits for reuse.
  void register_cell(const std::string& identifier, std::function<std::shared_ptr<TableViewCell>()> make);
  std::shared_ptr<TableViewCell> dequeue_reusable_cell(const std::string& identifier);

  void reload_data();
  void reload_rows(const std::vector<IndexPath>& rows);
  void reload_sections(const std::set<int>& sections);

  int number_of_sections() const { return static_cast<int>(sections_.size()); }
  int number_of_rows(int section) const;
  Rect rect_for_row(IndexPath ip) const;
  Rect rect_for_header(int section) const;
  // The row under a point of the content, if any.
  bool index_path_for_row_at(Point p, IndexPath* out) const;
  // Visible cells only.
  TableViewCell* cell_for_row(IndexPath ip) const;
  bool index_path_for_cell(const TableViewCell* c, IndexPath* out) const;
  std::vector<TableViewCell*> visible_cells() const;
  std::vector<IndexPath> index_paths_for_visible_rows() const;
  // How many cells exist now (visible plus waiting for reuse).
  size_t cells_made() const;

  void select_row(IndexPath ip, bool animated, ScrollPosition pos);
  void deselect_row(IndexPath ip, bool animated);
  bool index_path_for_selected_row(IndexPath* out) const;
  const std::set<IndexPath>& selected_rows() const { return selected_; }
  void scroll_to_row(IndexPath ip, ScrollPosition pos, bool animated);
  // What a tap on the row does: select it and tell the delegate.
  void tap_row(IndexPath ip);

 protected:
  void offset_changed() override;

 private:
  struct Section {
    double header_y = 0, header_h = 0;
    double footer_y = 0, footer_h = 0;
    std::vector<double> row_y, row_h;
    std::shared_ptr<View> header_view, footer_view;
  };
  void compute();
  void update_visible();
  void recycle(const IndexPath& ip);
  std::shared_ptr<View> section_label(const std::string& text, double height) const;
  void on_tap(GestureRecognizer& g);

  TableViewDataSource* data_source_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  double row_height_ = 44;
  std::shared_ptr<View> header_, footer_;
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::map<std::string, std::function<std::shared_ptr<TableViewCell>()>> makers_;
  std::set<IndexPath> selected_;
  bool allows_selection_ = true, multiple_ = false;
  bool separator_ = true;
  Color separator_color_ = Color::rgb(200, 199, 204);
  EdgeInsets separator_insets_{0, 15, 0, 0};
  bool laying_out_ = false;
  bool loaded_ = false;
  std::shared_ptr<TapGestureRecognizer> tap_;
};

}  // namespace pelora::ui
