/*
 * Holds the share settings in a single process-wide kit and turns a ShareRequest into a bottom
 * sheet of platform buttons in a window of its own. present_sheet stores the request, delegate and
 * presenting page, then build_sheet lays out the panel. A tap runs choose, which closes the sheet,
 * tells the delegate and then, for e-mail or text only, presents a composer on the page; the kit
 * is the composer's delegate and dismisses it when it finishes. While a FakeShareSheet is alive,
 * present_sheet only records the call in it.
 */
#include "platform/ui/share/share_kit.h"

#include <cstdio>

#include "platform/media/image/image_io.h"
#include "platform/runtime/loop/main_queue.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/view/localize.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {

namespace {

// Set only by FakeShareSheet's constructor and cleared by its destructor; when non-null,
// present_sheet records the request instead of opening a window.
FakeShareSheet* g_fake = nullptr;

Color platform_colour(SharePlatform p) {
  switch (p) {
    case SharePlatform::wechat_session: return Color::from_hex("#3cb034");
    case SharePlatform::wechat_timeline: return Color::from_hex("#2f9e8f");
    case SharePlatform::qq: return Color::from_hex("#3a8fd9");
    case SharePlatform::weibo: return Color::from_hex("#e0603a");
    case SharePlatform::sms: return Color::from_hex("#5ac35a");
    case SharePlatform::email: return Color::from_hex("#4a96e5");
  }
  // Reached only for a value outside the enum's six cases.
  return Color::gray();
}

// A simple white mark on the platform's colour; no service's logo.
void draw_mark(SharePlatform p, Painter& g, const Rect& b) {
  const Color w = Color::white(), c = platform_colour(p);
  // Every offset and size is a fraction of the box's width `s`, so the mark scales with the icon;
  // the box is square (icon by icon), so using one length for both axes keeps the shapes in
  // proportion.
  const double x = b.origin.x, y = b.origin.y, s = b.size.width;
  switch (p) {
    case SharePlatform::wechat_session:  // two speech bubbles
      g.fill_ellipse({x + s * 0.14, y + s * 0.22, s * 0.46, s * 0.38}, w);
      g.fill_ellipse({x + s * 0.40, y + s * 0.42, s * 0.46, s * 0.36}, w);
      g.fill_ellipse({x + s * 0.46, y + s * 0.46, s * 0.34, s * 0.28}, c);
      break;
    case SharePlatform::wechat_timeline:  // a ring round a dot
      g.fill_ellipse({x + s * 0.18, y + s * 0.18, s * 0.64, s * 0.64}, w);
      g.fill_ellipse({x + s * 0.28, y + s * 0.28, s * 0.44, s * 0.44}, c);
      g.fill_ellipse({x + s * 0.42, y + s * 0.42, s * 0.16, s * 0.16}, w);
      break;
    case SharePlatform::qq:  // a round figure with a band
      g.fill_ellipse({x + s * 0.30, y + s * 0.16, s * 0.40, s * 0.66}, w);
      g.line({x + s * 0.30, y + s * 0.56}, {x + s * 0.70, y + s * 0.56}, c, s * 0.06);
      break;
    case SharePlatform::weibo:  // an eye
      g.fill_ellipse({x + s * 0.16, y + s * 0.30, s * 0.68, s * 0.40}, w);
      g.fill_ellipse({x + s * 0.40, y + s * 0.38, s * 0.22, s * 0.24}, c);
      break;
    case SharePlatform::sms:  // a bubble with three dots
      g.fill_rect({x + s * 0.18, y + s * 0.24, s * 0.64, s * 0.42}, w);
      g.line({x + s * 0.32, y + s * 0.66}, {x + s * 0.26, y + s * 0.80}, w, s * 0.08);
      for (int i = 0; i < 3; ++i) g.fill_ellipse({x + s * (0.30 + 0.15 * i), y + s * 0.40, s * 0.10, s * 0.10}, c);
      break;
    case SharePlatform::email:  // an envelope
      g.fill_rect({x + s * 0.16, y + s * 0.28, s * 0.68, s * 0.44}, w);
      g.line({x + s * 0.18, y + s * 0.30}, {x + s * 0.50, y + s * 0.52}, c, s * 0.05);
      g.line({x + s * 0.82, y + s * 0.30}, {x + s * 0.50, y + s * 0.52}, c, s * 0.05);
      break;
  }
}

}  // namespace

// Returns the untranslated key; build_sheet passes it through localized() for the label, and tests
// compare against these keys.
std::string share_platform_name(SharePlatform p) {
  switch (p) {
    case SharePlatform::wechat_session: return "微信好友";
    case SharePlatform::wechat_timeline: return "微信朋友圈";
    case SharePlatform::qq: return "QQ";
    case SharePlatform::weibo: return "新浪微博";
    case SharePlatform::sms: return "短信";
    case SharePlatform::email: return "邮件";
  }
  return {};
}

ShareKit& ShareKit::shared() {
  // Deliberately never deleted, so the `this` captured by the sheet's button handlers and the
  // composer delegate pointers stay valid for the whole run.
  static ShareKit* kit = new ShareKit;  // lives as long as the process
  return *kit;
}

void ShareKit::register_app(const std::string& app_key) { app_key_ = app_key; }

// One entry per platform: a second call for the same platform replaces its keys instead of adding
// a duplicate.
void ShareKit::set_platform(SharePlatform p, const std::string& app_id, const std::string& app_key,
                            const std::string& url) {
  for (auto& e : platforms_)
    if (e.first == p) {
      e.second = Keys{app_id, app_key, url};
      return;
    }
  platforms_.emplace_back(p, Keys{app_id, app_key, url});
}

bool ShareKit::platform_registered(SharePlatform p) const {
  for (const auto& e : platforms_)
    if (e.first == p) return true;
  return false;
}

// No chat service is linked, so only text message and e-mail count as installed; everything keyed
// on installation (disabled buttons, hiding, choose) follows from this.
bool ShareKit::app_installed(SharePlatform p) const { return p == SharePlatform::sms || p == SharePlatform::email; }

void ShareKit::set_hide_uninstalled(bool hide) { hide_uninstalled_ = hide; }
void ShareKit::set_hide_completion_toast(bool hide) { hide_toast_ = hide; }
void ShareKit::set_email_title(const std::string& title) { email_title_ = title; }

// Same replace-or-append rule as set_platform; platforms never set read back as false.
void ShareKit::set_image_message(SharePlatform p, bool image) {
  for (auto& e : image_message_)
    if (e.first == p) {
      e.second = image;
      return;
    }
  image_message_.emplace_back(p, image);
}

bool ShareKit::image_message(SharePlatform p) const {
  for (const auto& e : image_message_)
    if (e.first == p) return e.second;
  return false;
}

void ShareKit::present_sheet(ViewController& presenter, ShareRequest request, ShareDelegate* delegate) {
  // The fake captures the e-mail title as it is now, and the real sheet state (sheet_, request_,
  // delegate_) is left untouched.
  if (g_fake) {
    g_fake->presented_.push_back({std::move(request), delegate, email_title_});
    return;
  }
  // Closing any open sheet first keeps at most one sheet window at a time.
  dismiss_sheet();
  request_ = std::move(request);
  delegate_ = delegate;
  presenter_ = presenter.weak_from_this();
  build_sheet();
}

std::vector<SharePlatform> ShareKit::sheet_platforms() const {
  std::vector<SharePlatform> out;
  if (!sheet_) return out;
  // Same filter as build_sheet, so this matches the buttons shown; an empty list while no sheet is
  // open is what makes choose refuse after closing.
  for (SharePlatform p : request_.platforms)
    if (!hide_uninstalled_ || app_installed(p)) out.push_back(p);
  return out;
}

void ShareKit::build_sheet() {
  const Rect screen = Screen::bounds();
  const std::vector<SharePlatform> shown = [&] {
    std::vector<SharePlatform> v;
    for (SharePlatform p : request_.platforms)
      if (!hide_uninstalled_ || app_installed(p)) v.push_back(p);
    return v;
  }();
  sheet_ = std::make_shared<Window>(screen);
  sheet_->set_level(Window::kLevelAlert);
  sheet_->set_background_color(Color::black().with_alpha(0.4));
  const int columns = 3;
  const double cell_w = screen.width() / columns, cell_h = 96, icon = 56;
  // Ceiling division: six platforms in three columns give (6 + 2) / 3 = 2 rows, so the panel is 16
  // + 2 * 96 + 8 + 44 = 260 points tall, with the 44-point cancel row at its bottom.
  const int rows = (static_cast<int>(shown.size()) + columns - 1) / columns;
  const double h = 16 + rows * cell_h + 8 + 44;
  auto panel = std::make_shared<View>(Rect(0, screen.height() - h, screen.width(), h));
  panel->set_tag(kPanelTag);
  panel->set_background_color(Color::rgb(244, 244, 244));
  for (size_t i = 0; i < shown.size(); ++i) {
    const SharePlatform p = shown[i];
    const bool usable = app_installed(p);
    // Row-major placement: index 4 lands in column 1, row 1, at x = cell_w and y = 16 + 96 = 112.
    const double x = static_cast<double>(i % columns) * cell_w, y = 16 + static_cast<double>(i / columns) * cell_h;
    auto cell = std::make_shared<Button>(Rect(x, y, cell_w, cell_h));
    // The tag encodes the platform's enum value, letting tests find a platform's button by
    // kPlatformTag plus that number.
    cell->set_tag(kPlatformTag + static_cast<int>(p));
    // Disabled buttons do not deliver taps, so a chat platform shown greyed out never reaches
    // choose from the sheet.
    cell->set_enabled(usable);
    if (!usable) cell->set_alpha(0.4);
    auto mark = std::make_shared<View>(Rect((cell_w - icon) / 2, 4, icon, icon));
    mark->set_background_color(platform_colour(p));
    mark->set_corner_radius(12);
    mark->set_clips_to_bounds(true);
    mark->set_user_interaction_enabled(false);
    mark->set_draw_hook([p](Painter& g, const Rect& b) { draw_mark(p, g, b); });
    cell->add_subview(mark);
    auto name = std::make_shared<Label>(Rect(0, icon + 10, cell_w, 18));
    name->set_font(Font::system(12));
    name->set_alignment(TextAlignment::Center);
    name->set_text_color(Color::rgb(74, 74, 74));
    name->set_text(localized(share_platform_name(p)));
    name->set_user_interaction_enabled(false);
    cell->add_subview(name);
    // Capturing `this` relies on the kit never being destroyed.
    cell->add_target(ControlEvent::TouchUpInside, [this, p](Control&) { choose(p); });
    panel->add_subview(cell);
  }
  auto cancel = std::make_shared<Button>(Rect(0, h - 44, screen.width(), 44));
  cancel->set_tag(kCancelTag);
  cancel->set_title(localized("取消"));
  cancel->set_title_color(Color::from_hex("#4a96e5"));
  cancel->set_background_color(Color::white());
  cancel->add_target(ControlEvent::TouchUpInside, [this](Control&) { dismiss_sheet(); });
  panel->add_subview(cancel);
  sheet_->add_subview(panel);
  sheet_->make_key_and_visible();
}

void ShareKit::dismiss_sheet() {
  if (!sheet_) return;
  // Moving the pointer out empties sheet_ at once, so sheet_open turns false and a nested dismiss
  // returns early.
  std::shared_ptr<Window> w = std::move(sheet_);
  w->close();
  // The window may be the one whose button is being handled: let it go later.
  platform::main_queue_async([w] {});
}

// Only a platform currently listed on the open sheet is accepted; anything else returns false
// before the delegate hears of it.
bool ShareKit::choose(SharePlatform p) {
  bool listed = false;
  for (SharePlatform s : sheet_platforms())
    if (s == p) listed = true;
  if (!listed) return false;
  dismiss_sheet();
  // Copies are taken before the delegate runs, since the delegate could open a new sheet and
  // overwrite request_ and delegate_; its edits to `request` then shape the composer.
  ShareRequest request = request_;
  ShareDelegate* delegate = delegate_;
  // Locking keeps the presenting page alive for this step; if it is gone nothing is presented.
  std::shared_ptr<ViewController> presenter = presenter_.lock();
  // Snapshot of what the page presents, compared after the delegate returns to detect a composer
  // the delegate put up itself.
  ViewController* before = presenter ? presenter->presented() : nullptr;
  if (delegate) delegate->did_select_social_platform(p, request);
  // The delegate is told even for a chat platform, but only installed platforms go on to share.
  if (!app_installed(p) || !presenter) return false;
  // The delegate put its own composer up: the share is its.
  if (presenter->presented() != before) return true;
  if (presenter->presented()) return false;  // something else is up already
  std::vector<uint8_t> jpeg;
  // Encoded once at quality 0.9 and shared by both composers; an empty image adds no attachment.
  if (!request.image.empty()) jpeg = media::encode_jpeg(request.image, 0.9);
  if (p == SharePlatform::email) {
    if (!MailComposeViewController::can_send_mail()) return false;
    auto mail = MailComposeViewController::create();
    mail->set_delegate(this);
    mail->set_subject(email_title_);
    mail->set_message_body(request.text);
    if (!jpeg.empty()) mail->add_attachment(std::move(jpeg), "image/jpeg", "image.jpg");
    presenter->present(mail, true);
    return true;
  }
  if (!MessageComposeViewController::can_send_text()) return false;
  auto msg = MessageComposeViewController::create();
  msg->set_delegate(this);
  msg->set_body(request.text);
  if (!jpeg.empty()) msg->add_attachment(std::move(jpeg), "image/jpg", "image.jpg");
  presenter->present(msg, true);
  return true;
}

void ShareKit::mail_compose_did_finish(MailComposeViewController& c, MailComposeResult r, const std::string& error) {
  // The result code is not used; only a non-empty error is logged, and the composer is dismissed
  // in every case.
  if (!error.empty()) std::fprintf(stderr, "share: the mail was not sent: %s\n", error.c_str());
  c.dismiss(true);
}

void ShareKit::message_compose_did_finish(MessageComposeViewController& c, MessageComposeResult) { c.dismiss(true); }

// Always false: no URL scheme belongs to this kit.
bool ShareKit::handle_open_url(const std::string&) const { return false; }

// Returns every setting to its default and closes any sheet, so tests sharing the singleton start
// from the same state.
void ShareKit::reset() {
  dismiss_sheet();
  app_key_.clear();
  platforms_.clear();
  hide_uninstalled_ = false;
  hide_toast_ = false;
  email_title_.clear();
  qq_title_.clear();
  image_message_.clear();
  request_ = ShareRequest{};
  delegate_ = nullptr;
  presenter_.reset();
}

FakeShareSheet::FakeShareSheet() { g_fake = this; }
FakeShareSheet::~FakeShareSheet() { g_fake = nullptr; }

// Uses only the most recent record; with none it returns an empty request without calling
// anything. The delegate edits a copy, so the stored record keeps the original request.
ShareRequest FakeShareSheet::choose(SharePlatform p) {
  if (presented_.empty()) return {};
  Presented& last = presented_.back();
  ShareRequest r = last.request;
  if (last.delegate) last.delegate->did_select_social_platform(p, r);
  return r;
}

}  // namespace pelora::ui
