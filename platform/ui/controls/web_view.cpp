/*
 * Hosts a QTextBrowser. load_url accepts only readable local files, and load_html takes text plus
 * a directory for relative resources. After each load, and whenever a followed link changes the
 * source, limit_images writes an explicit size on every image that has or can derive one, capped
 * at the width limit. The delegate hears start first, then finish or a failure code. Image sizes
 * are kept in pixels and reported in points by dividing by Screen::scale.
 */
#include "platform/ui/controls/web_view.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "platform/ui/view/qt_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {
namespace {
QTextBrowser* browser(const WebView* w) { return static_cast<QTextBrowser*>(w->impl().content); }

// Every image of the document with its natural size and its stated size.
template <class F>
void each_image(QTextDocument* doc, F&& f) {
  // Walks every block and every fragment in it; an image is a fragment whose character format is
  // an image format.
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      QTextFragment frag = it.fragment();
      if (!frag.isValid() || !frag.charFormat().isImageFormat()) continue;
      f(frag, frag.charFormat().toImageFormat());
    }
  }
}
}  // namespace

WebView::WebView() : WebView(Rect()) {}

WebView::WebView(const Rect& frame) : View(frame) {
  auto* b = new QTextBrowser;
  // Links open inside this browser, never externally, and each navigation reruns limit_images
  // through sourceChanged.
  b->setOpenLinks(true);
  b->setOpenExternalLinks(false);
  b->setFrameShape(QFrame::NoFrame);
  qt::set_content(*this, b);
  QObject::connect(b, &QTextBrowser::sourceChanged, [this](const QUrl&) { limit_images(); });
}

void WebView::load_url(const std::string& url) {
  // Start is reported before any outcome, including the empty and failing cases.
  if (delegate_) delegate_->did_start_load(*this);
  auto* b = browser(this);
  if (url.empty()) {
    b->clear();
    if (delegate_) delegate_->did_finish_load(*this);
    return;
  }
  // AssumeLocalFile turns a bare path into a file URL. Anything that is still not local fails with
  // -2.
  QUrl u = QUrl::fromUserInput(QString::fromStdString(url), QString(), QUrl::AssumeLocalFile);
  if (!u.isLocalFile()) {
    if (delegate_) delegate_->did_fail_load(*this, -2);
    return;
  }
  if (!QFileInfo(u.toLocalFile()).isReadable()) {
    if (delegate_) delegate_->did_fail_load(*this, -1);
    return;
  }
  b->setSource(u);
  limit_images();
  if (delegate_) delegate_->did_finish_load(*this);
}

void WebView::load_html(const std::string& html, const std::string& base_dir) {
  if (delegate_) delegate_->did_start_load(*this);
  auto* b = browser(this);
  if (!base_dir.empty()) b->document()->setBaseUrl(QUrl::fromLocalFile(QString::fromStdString(base_dir) + "/"));
  b->setSearchPaths({QString::fromStdString(base_dir)});
  b->setHtml(QString::fromStdString(html));
  limit_images();
  if (delegate_) delegate_->did_finish_load(*this);
}

void WebView::set_image_width_limit(double points) {
  image_limit_ = points;
  limit_images();
}

void WebView::limit_images() {
  auto* b = browser(this);
  QTextDocument* doc = b->document();
  // The limit is in pixels. With no explicit limit, a 320-point page at scale 2 gives 640. A page
  // not yet laid out gives 0, and nothing changes.
  const double limit = (image_limit_ > 0 ? image_limit_ : bounds().width()) * Screen::scale();
  if (limit <= 0) return;
  QTextCursor cursor(doc);
  each_image(doc, [&](const QTextFragment& frag, QTextImageFormat fmt) {
    double w = fmt.width(), h = fmt.height();
    // Missing dimensions come from the image itself: the document's resource first, then the file
    // resolved against the base URL. Unloadable images are left alone. Example: a stated height of
    // 100 on a 400×200 image gives width 200.
    if (w <= 0 || h <= 0) {
      QVariant res = doc->resource(QTextDocument::ImageResource, QUrl(fmt.name()));
      QImage img = res.value<QImage>();
      if (img.isNull()) img = QImage(doc->baseUrl().resolved(QUrl(fmt.name())).toLocalFile());
      if (img.isNull()) return;
      if (w <= 0 && h <= 0) {
        w = img.width();
        h = img.height();
      } else if (w <= 0) {
        w = img.width() * h / img.height();
      } else {
        h = img.height() * w / img.width();
      }
    }
    // Every image gets its size written out, shrunk when wider than the page.
    if (w > limit) {
      h = h * limit / w;
      w = limit;
    }
    // Only changed formats are written: the cursor selects exactly the fragment and replaces its
    // format.
    if (w == fmt.width() && h == fmt.height()) return;
    fmt.setWidth(w);
    fmt.setHeight(h);
    cursor.setPosition(frag.position());
    cursor.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
    cursor.setCharFormat(fmt);
  });
}

std::vector<double> WebView::image_widths() const {
  std::vector<double> out;
  each_image(browser(this)->document(), [&](const QTextFragment&, const QTextImageFormat& f) {
    out.push_back(f.width() / Screen::scale());
  });
  return out;
}

std::vector<double> WebView::image_heights() const {
  std::vector<double> out;
  each_image(browser(this)->document(), [&](const QTextFragment&, const QTextImageFormat& f) {
    out.push_back(f.height() / Screen::scale());
  });
  return out;
}

// Maps the viewport's visible corners to document positions and returns the text between them.
std::string WebView::shown_text() const {
  auto* b = browser(this);
  QWidget* port = b->viewport();
  // Qt clips a widget to its parents: what is left is what the window shows.
  const QRect seen = port->visibleRegion().boundingRect();
  if (seen.isEmpty()) return {};
  const int from = b->cursorForPosition(seen.topLeft()).position();
  const int to = b->cursorForPosition(seen.bottomRight()).position();
  QTextCursor c(b->document());
  c.setPosition(from);
  // A reversed pair (to before from) yields an empty selection rather than a backwards one.
  c.setPosition(std::max(from, to), QTextCursor::KeepAnchor);
  // selectedText marks paragraph breaks with U+2029; they become newlines.
  return c.selectedText().replace(QChar::ParagraphSeparator, '\n').toStdString();
}

std::string WebView::plain_text() const { return browser(this)->toPlainText().toStdString(); }
std::string WebView::text_content() const { return plain_text(); }

}  // namespace pelora::ui
