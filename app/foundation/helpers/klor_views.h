// View and table conveniences the pages share: tables without lines under
// their last row and with separators from edge to edge, the nearest
// enclosing view of a kind, fading a view out and in, the pull-to-refresh
// texts, the selection-list cell and the plain base cell.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls/button.h"
#include "platform/ui/lists/refresh_control.h"
#include "platform/ui/lists/table_view.h"
#include "platform/ui/screens/alert.h"

namespace pelora::app {

class UITableViewKLOR {
 public:
  // An empty clear view as both table header and footer: no separator lines
  // below the last row.
  static void setExtraCellLineHidden(ui::TableView& table);
  // Separators from edge to edge.
  static void initSeparatorInset(ui::TableView& table);
};

class UITableViewCellKLOR {
 public:
  static void initSeparatorInset(ui::TableViewCell& cell);
};

class UIActionSheetKLOR {
 public:
  // Shown above the key window's pages.
  static void show(const std::shared_ptr<ui::ActionSheet>& sheet) { sheet->show(); }
};

class UIButtonKLOR {
 public:
  // The main button of a form page: solid "#8abff5", "#4a96e5" while it is
  // pressed; pictures the size the button has now.
  static void setMainButtonBackgroundImages(ui::Button& button);
};

class UIViewKLOR {
 public:
  // The nearest view above `view` (never `view` itself) of class T or a
  // subclass; nullptr when there is none.
  template <class T>
  static T* superviewWithSuperviewClass(const ui::View& view) {
    for (ui::View* v = view.superview(); v; v = v->superview())
      if (auto* t = dynamic_cast<T*>(v)) return t;
    return nullptr;
  }
  // true: from alpha 1 to 0 over 0.5 s, then hidden; false: shown, from
  // alpha 0 to 1 over 0.5 s.
  static void setFadeHidden(const std::shared_ptr<ui::View>& view, bool hidden);
  static void fadeOutHiddenAnimationStop(ui::View& view) { view.set_hidden(true); }
};

class KLORTableViewRefresh {
 public:
  // The localised pull, release and refreshing texts of a list's header
  // (pull down to refresh) and footer (pull up to load more); either may be null.
  static void initPrompt(ui::RefreshControl* header, ui::RefreshControl* footer);
};

class NSMutableArrayRemoveSpecial {
 public:
  // Removes every element whose value for `key` (read by `valueForKey`,
  // which answers nothing when the element has no such text) equals
  // `value`, and every element equal to a removed one.
  template <class T, class ValueForKey>
  static void removeObjectsByKey(std::vector<T>& array, const std::string& key, const std::string& value,
                                 ValueForKey valueForKey) {
    std::vector<T> removed;
    for (const T& e : array) {
      const std::optional<std::string> v = valueForKey(e, key);
      if (v && *v == value) removed.push_back(e);
    }
    std::erase_if(array, [&](const T& e) {
      for (const T& r : removed)
        if (e == r) return true;
      return false;
    });
  }
};

// A row of a selection list: the select pages show `showButton` only on the
// chosen row.
class UISelectedTableViewCell : public ui::TableViewCell {
 public:
  explicit UISelectedTableViewCell(std::string reuse_identifier = "UISelectedTableViewCell");
  std::shared_ptr<ui::Button> showButton;

 protected:
  void layout_subviews() override;

 private:
  void placeButton();
};

// The plain base cell of the app's lists.
class KLORTableViewCell : public ui::TableViewCell {
 public:
  using ui::TableViewCell::TableViewCell;
};

}  // namespace pelora::app
