// Alerts and action sheets, shown in a window of their own above the app.
// An alert's cancel button has index 0 and the other buttons follow from 1;
// an action sheet lists its other buttons from 0 and its cancel button last.
// A button press closes the alert and reports the index once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls/text_field.h"
#include "platform/ui/view/window.h"

namespace pelora::ui {

class AlertView : public std::enable_shared_from_this<AlertView> {
 public:
  enum class Style { Default, PlainTextInput, SecureTextInput };
  using Clicked = std::function<void(AlertView&, int index)>;

  AlertView(std::string title, std::string message, std::string cancel, std::vector<std::string> others = {},
            Clicked clicked = {});
  virtual ~AlertView();

  void set_style(Style s) { style_ = s; }
  // The input field of the text styles (created when shown).
  TextField* text_field() const { return field_.get(); }
  void show();
  void dismiss_with_clicked_button(int index);
  bool visible() const { return window_ != nullptr; }
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  int number_of_buttons() const { return static_cast<int>(buttons_.size()); }
  const std::string& button_title(int index) const;
  int cancel_button_index() const { return cancel_index_; }
  int tag = 0;

  // The alerts on screen, the newest last.
  static std::vector<std::shared_ptr<AlertView>> shown();

 protected:
  AlertView(std::string title, std::vector<std::string> buttons, int cancel_index, Clicked clicked, bool sheet);

 private:
  void build();
  std::string title_, message_;
  std::vector<std::string> buttons_;
  int cancel_index_ = -1;
  int destructive_index_ = -1;
  Clicked clicked_;
  bool sheet_ = false;
  Style style_ = Style::Default;
  std::shared_ptr<Window> window_;
  std::shared_ptr<TextField> field_;
  friend class ActionSheet;
};

class ActionSheet : public AlertView {
 public:
  ActionSheet(std::string title, std::string cancel, std::string destructive, std::vector<std::string> others,
              Clicked clicked = {});
  int destructive_button_index() const { return destructive_index_; }
};

}  // namespace pelora::ui
