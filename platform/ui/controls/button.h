// A button over a QAbstractButton: title, title colour, image and background
// image per state (a state without its own falls back to normal, as the
// phone platform does), selected and enabled states, highlighted while held,
// touch-down and touch-up-inside actions.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/ui/controls/control.h"
#include "platform/ui/view/font.h"
#include "platform/ui/view/image.h"

namespace pelora::ui {

class Button : public Control {
 public:
  Button();
  explicit Button(const Rect& frame);

  void set_title(const std::string& t, unsigned state = kStateNormal);
  std::string title(unsigned state = kStateNormal) const;  // with fallback
  // The title stored for exactly this state (empty when none).
  std::string own_title(unsigned state) const;
  void set_title_color(Color c, unsigned state = kStateNormal);
  Color title_color(unsigned state = kStateNormal) const;
  void set_image(const Image& img, unsigned state = kStateNormal);
  Image image(unsigned state = kStateNormal) const;
  void set_background_image(const Image& img, unsigned state = kStateNormal);
  Image background_image(unsigned state = kStateNormal) const;
  void set_font(const Font& f);
  const Font& font() const { return font_; }
  // The room the image keeps from each edge of the button: the image is
  // centred in what is left and shrunk (keeping its shape) to fit it, never
  // enlarged. Zero by default.
  void set_image_edge_insets(const EdgeInsets& insets);
  const EdgeInsets& image_edge_insets() const { return image_insets_; }
  // How the title sits in its rectangle (left by default).
  void set_title_alignment(TextAlignment a);
  TextAlignment title_alignment() const { return title_align_; }

  // Where the image and the title are drawn inside the content rectangle
  // (the bounds, in points). None keeps the standard layout: image and title
  // side by side, centred as a pair. A button that places them itself
  // answers both; the image is then drawn filling its rectangle.
  virtual std::optional<Rect> image_rect_for_content_rect(const Rect&) const { return std::nullopt; }
  virtual std::optional<Rect> title_rect_for_content_rect(const Rect&) const { return std::nullopt; }

  // What the button shows now.
  std::string current_title() const { return title(state()); }
  Image current_image() const { return image(state()); }

  void set_enabled(bool e) override;
  void set_selected(bool s) override;
  std::string text_content() const override { return current_title(); }

 private:
  template <class T>
  T lookup(const std::map<unsigned, T>& m, unsigned state) const;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> colors_;
  std::map<unsigned, Image> images_;
  std::map<unsigned, Image> backgrounds_;
  Font font_ = Font::system(15);
  EdgeInsets image_insets_;
  TextAlignment title_align_ = TextAlignment::Left;
};

}  // namespace pelora::ui
