// A page of bundled HTML (help, terms) over a QTextBrowser. Local files and
// HTML text load; images wider than the page are shrunk to its width with
// their height scaled alike. Links to other bundled pages open in place.
#pragma once

#include <string>

#include "platform/ui/view/view.h"

namespace pelora::ui {

class WebView;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual void did_start_load(WebView&) {}
  virtual void did_finish_load(WebView&) {}
  // `code`: -1 file missing or unreadable, -2 an address this page cannot load.
  virtual void did_fail_load(WebView&, int code) {}
};

class WebView : public View {
 public:
  WebView();
  explicit WebView(const Rect& frame);
  void set_delegate(WebViewDelegate* d) { delegate_ = d; }
  // A path or a "file:" address; "" loads an empty page.
  void load_url(const std::string& url);
  void load_html(const std::string& html, const std::string& base_dir = "");
  std::string plain_text() const;
  // Widths (points) of the document's images, in document order.
  std::vector<double> image_widths() const;
  std::vector<double> image_heights() const;
  std::string text_content() const override;
  // The part of the text the user can see now: laid out inside the page's
  // scrolled area and not cut off by the views and the window around it.
  std::string shown_text() const;
  // Images wider than this many points (instead of the page's width) are
  // shrunk to it, their height scaled alike; 0 goes back to the page width.
  void set_image_width_limit(double points);

 private:
  void limit_images();
  WebViewDelegate* delegate_ = nullptr;
  double image_limit_ = 0;
};

}  // namespace pelora::ui
