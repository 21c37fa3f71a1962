/*
 * Implements the desktop mail and text-message composers, together with the process-wide mail
 * setup and the test fakes they consult. The mail composer keeps a MailMessage that refresh()
 * copies into tagged views once the view is loaded. Save Draft and Send write it as an .eml file
 * through write_mime_message into the drafts or outbox folder, and Send then copies the
 * attachments beside it and runs the configured program asynchronously through QProcess. finish()
 * reports to the delegate once. While a FakeComposers is active, the shared Fakes record each
 * composer from create() and answer the can-send questions.
 */
#include "platform/ui/compose/composers.h"

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/clock.h"
#include "platform/runtime/paths/paths.h"
#include "platform/ui/controls/button.h"
#include "platform/ui/controls/label.h"
#include "platform/ui/controls/text_view.h"
#include "platform/ui/view/screen.h"

namespace pelora::ui {

namespace fs = std::filesystem;

namespace {

// set_mail_setup replaces this one object in place, so a reference returned earlier by
// mail_setup() sees the new values.
MailSetup& setup_ref() {
  static auto* s = new MailSetup;  // lives as long as the process
  return *s;
}

// `active` gates the rest: only then are `mail` and `text` used as the can-send answers and
// composers recorded, and the shared_ptrs keep those composers alive until the fakes are reset.
struct Fakes {
  bool active = false;
  bool mail = false, text = false;
  std::vector<std::shared_ptr<MailComposeViewController>> mails;
  std::vector<std::shared_ptr<MessageComposeViewController>> messages;
};
Fakes& fakes() {
  static auto* f = new Fakes;  // lives as long as the process
  return *f;
}

// An empty folder means the app's data path plus "/Mail/" plus `sub`, e.g. "Drafts" gives
// ".../Mail/Drafts"; any other folder is used unchanged.
std::string folder_or(const std::string& folder, const char* sub) {
  return folder.empty() ? platform::app_data_path() + "/Mail/" + sub : folder;
}

// A path of `dir` no file has yet: stem, stem-2, stem-3, ... with `ext`.
std::string unused_path(const std::string& dir, const std::string& stem, const std::string& ext) {
  // The first try has no suffix, so with "mail-1234.eml" and "mail-1234-2.eml" present the result
  // is "mail-1234-3.eml".
  for (int n = 1;; ++n) {
    const std::string p = dir + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ext;
    if (!fs::exists(p)) return p;
  }
}

// The result comes from the stream state after close, so a failed open, write or final flush all
// give false.
bool write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.close();
  return static_cast<bool>(f);
}

// The action is moved into the lambda, so the button owns it; the control passed to the handler is
// ignored.
std::shared_ptr<Button> bar_button(const std::string& title, Rect frame, int tag, std::function<void()> action) {
  auto b = std::make_shared<Button>(frame);
  b->set_title(title);
  b->set_title_color(Color::from_hex("#4a96e5"));
  b->set_title_color(Color::light_gray(), kStateDisabled);
  b->set_tag(tag);
  b->add_target(ControlEvent::TouchUpInside, [action = std::move(action)](Control&) { action(); });
  return b;
}

// The white sheet with its top bar: Cancel on the left, Send on the right.
// Returns the Send button.
std::shared_ptr<Button> sheet_with_bar(View* v, int cancel_tag, int send_tag, std::function<void()> cancel,
                                       std::function<void()> send) {
  // With a width of 400 the bar is 400 by 64, Cancel spans x 8 to 88 and Send spans x 312 to 392,
  // keeping both 8 from the edges.
  const Size s = Screen::bounds().size;
  v->set_background_color(Color::white());
  auto bar = std::make_shared<View>(Rect{0, 0, s.width, 64});
  bar->set_background_color(Color::rgb(247, 247, 247));
  v->add_subview(bar);
  bar->add_subview(bar_button("Cancel", {8, 20, 80, 44}, cancel_tag, std::move(cancel)));
  auto send_button = bar_button("Send", {s.width - 88, 20, 80, 44}, send_tag, std::move(send));
  bar->add_subview(send_button);
  return send_button;
}

// One line of the attachment list.
void add_list_line(View* list, const std::string& text) {
  // Each line sits below the ones already in the list, so the third line (two subviews) gets y 36;
  // refresh empties the list first so the count starts at zero.
  const double y = 18.0 * static_cast<double>(list->subviews().size());
  auto l = std::make_shared<Label>(Rect{0, y, list->bounds().size.width, 18});
  l->set_font(Font::system(12));
  l->set_text(text);
  list->add_subview(l);
}

// 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
std::string size_text(size_t bytes) {
  char t[32];
  if (bytes < 1024)
    std::snprintf(t, sizeof t, "%zu B", bytes);
  else if (bytes < 1024 * 1024)
    std::snprintf(t, sizeof t, "%.1f KB", bytes / 1024.0);
  else
    std::snprintf(t, sizeof t, "%.1f MB", bytes / (1024.0 * 1024.0));
  return t;
}

// A file attachment is measured on disk at each refresh; a size that cannot be read shows as 0.
size_t attachment_size(const MailAttachment& a) {
  if (a.source_path.empty()) return a.data.size();
  std::error_code ec;
  const auto size = fs::file_size(a.source_path, ec);
  return ec ? 0 : static_cast<size_t>(size);
}

}  // namespace

void set_mail_setup(MailSetup setup) { setup_ref() = std::move(setup); }
const MailSetup& mail_setup() { return setup_ref(); }

// ---- mail ----

MailComposeViewController::MailComposeViewController() = default;

std::shared_ptr<MailComposeViewController> MailComposeViewController::create() {
  auto c = std::make_shared<MailComposeViewController>();
  // Composers are recorded only while a FakeComposers is active.
  if (fakes().active) fakes().mails.push_back(c);
  return c;
}

// Checked in order: the fake answer, then the configured answer, then xdg-mime. The query gets 3
// s; on timeout it is killed and the answer is false. Otherwise it needs a normal exit with code 0
// and some non-blank output naming a handler.
bool MailComposeViewController::can_send_mail() {
  if (fakes().active) return fakes().mail;
  if (setup_ref().can_send) return *setup_ref().can_send;
  QProcess q;
  q.start("xdg-mime", {"query", "default", "x-scheme-handler/mailto"});
  if (!q.waitForFinished(3000)) {
    q.kill();
    q.waitForFinished(1000);
    return false;
  }
  return q.exitStatus() == QProcess::NormalExit && q.exitCode() == 0 && !q.readAllStandardOutput().trimmed().isEmpty();
}

void MailComposeViewController::set_subject(const std::string& s) {
  message_.subject = s;
  refresh();
}

void MailComposeViewController::set_message_body(const std::string& body) {
  message_.body = body;
  refresh();
}

void MailComposeViewController::add_attachment(std::vector<uint8_t> data, const std::string& mime_type,
                                               const std::string& file_name) {
  // An empty `source_path` marks the attachment as held in `data`.
  message_.attachments.push_back(MailAttachment{std::move(data), mime_type, file_name, {}});
  refresh();
}

bool MailComposeViewController::add_attachment_file(const std::string& path, const std::string& mime_type,
                                                    const std::string& file_name) {
  std::error_code ec;
  // Nothing is read yet: this only turns away missing paths, directories and files that cannot be
  // opened now, and the contents are taken when the message is written.
  if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary)) return false;
  MailAttachment a;
  a.mime_type = mime_type;
  a.file_name = file_name;
  a.source_path = path;
  message_.attachments.push_back(std::move(a));
  refresh();
  return true;
}

// Subject label at y 72, editable body from y 104 down to 150 above the bottom, the attachment
// list 90 tall above the centred Save Draft button; the final refresh shows what was set before
// the view loaded.
void MailComposeViewController::init_views() {
  View* v = view();
  const Size s = Screen::bounds().size;
  sheet_with_bar(v, kCancelButton, kSendButton, [this] { cancel(); }, [this] { send(); });
  auto subject = std::make_shared<Label>(Rect{12, 72, s.width - 24, 24});
  subject->set_tag(kSubjectLabel);
  subject->set_font(Font::system(15));
  v->add_subview(subject);
  auto body = std::make_shared<TextView>(Rect{8, 104, s.width - 16, s.height - 104 - 150});
  body->set_tag(kBodyView);
  body->set_editable(true);
  v->add_subview(body);
  auto list = std::make_shared<View>(Rect{12, s.height - 142, s.width - 24, 90});
  list->set_tag(kAttachmentList);
  v->add_subview(list);
  v->add_subview(bar_button("Save Draft", {s.width / 2 - 60, s.height - 48, 120, 40}, kSaveButton, [this] { save_draft(); }));
  refresh();
}

void MailComposeViewController::refresh() {
  // Before init_views nothing exists to update; init_views calls this again once the views are
  // built.
  if (!is_view_loaded()) return;
  View* v = view();
  if (auto* l = dynamic_cast<Label*>(v->view_with_tag(kSubjectLabel))) l->set_text("Subject: " + message_.subject);
  if (auto* b = dynamic_cast<TextView*>(v->view_with_tag(kBodyView))) b->set_text(message_.body);
  if (View* list = v->view_with_tag(kAttachmentList)) {
    while (!list->subviews().empty()) list->subviews().back()->remove_from_superview();
    for (const MailAttachment& a : message_.attachments)
      add_list_line(list, safe_file_name(a.file_name) + "  (" + safe_mime_type(a.mime_type) + ", " +
                              size_text(attachment_size(a)) + ")");
  }
}

std::string MailComposeViewController::write_message(const std::string& folder, std::string* error) {
  // The body view is editable, so the user's text is pulled back into the message first; without
  // this the written file would carry the body as it was set.
  if (is_view_loaded())
    if (auto* b = dynamic_cast<TextView*>(view()->view_with_tag(kBodyView))) message_.body = b->text();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot create " + folder + ": " + ec.message();
    return {};
  }
  // Whole seconds serve as both the file name and the Date header, e.g. 1234 gives
  // "mail-1234.eml"; the path is later the boundary seed.
  const int64_t now = pelora::clock().wall_ms() / 1000;
  const std::string path = unused_path(folder, "mail-" + std::to_string(now), ".eml");
  // Written as it is made: a large attachment never sits in memory whole.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // A partial file is removed; the error from write_mime_message is kept when it set one,
  // otherwise a generic one is used.
  if (!f || !write_mime_message(f, message_, now, path, error)) {
    f.close();
    fs::remove(path, ec);
    if (error->empty()) *error = "cannot write " + path;
    return {};
  }
  // Closing flushes the buffer, so checking the stream afterwards catches write failures that
  // happened only at the flush.
  f.close();
  if (!f) {
    fs::remove(path, ec);
    *error = "cannot write " + path;
    return {};
  }
  return path;
}

void MailComposeViewController::cancel() { finish(MailComposeResult::cancelled); }

void MailComposeViewController::save_draft() {
  // Ignored once finished or while the mail program runs, so one sheet yields at most one result.
  if (finished_ || sending_) return;
  std::string error;
  const std::string path = write_message(folder_or(setup_ref().drafts_folder, "Drafts"), &error);
  if (path.empty()) return finish(MailComposeResult::failed, error);
  written_path_ = path;
  finish(MailComposeResult::saved);
}

void MailComposeViewController::send() {
  if (finished_ || sending_) return;
  std::string error;
  const std::string path = write_message(folder_or(setup_ref().outbox_folder, "Outbox"), &error);
  if (path.empty()) return finish(MailComposeResult::failed, error);
  written_path_ = path;
  // The mail program takes attachments as files: they go beside the message.
  const std::string files = path.substr(0, path.size() - 4);
  std::error_code ec;
  fs::create_directories(files, ec);
  QStringList args;
  const std::vector<std::string>& program = setup_ref().program;
  if (program.empty()) return finish(MailComposeResult::failed, "no mail program");
  // program[0] is the executable; its other entries come before the --subject, --body and --attach
  // arguments.
  for (size_t i = 1; i < program.size(); ++i) args << QString::fromStdString(program[i]);
  args << "--subject" << QString::fromStdString(message_.subject) << "--body" << QString::fromStdString(message_.body);
  for (const MailAttachment& a : message_.attachments) {
    const fs::path name(safe_file_name(a.file_name));
    // Two attachments both named "a.png" are stored as "a.png" and "a-2.png".
    const std::string file = unused_path(files, name.stem().string(), name.extension().string());
    const bool written = a.source_path.empty() ? write_file(file, a.data.data(), a.data.size())
                                               : fs::copy_file(a.source_path, file, ec);
    if (ec || !written) return finish(MailComposeResult::failed, "cannot write the attachment " + file);
    args << "--attach" << QString::fromStdString(file);
  }
  // Set only now that the launch is certain, so the guards block a second send or save while the
  // program runs; the done callback clears it.
  sending_ = true;
  auto* proc = new QProcess;
  proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  proc->setStandardOutputFile(QProcess::nullDevice());
  // A weak pointer keeps the process callbacks from holding the composer alive; shared_from_this
  // needs the composer to be owned by a shared_ptr, as create() makes it.
  std::weak_ptr<MailComposeViewController> self =
      std::static_pointer_cast<MailComposeViewController>(shared_from_this());
  auto done = [proc, self](bool ok, const std::string& why) {
    // deleteLater, since this runs inside the process's own signal.
    proc->deleteLater();
    if (auto me = self.lock()) {
      me->sending_ = false;
      me->finish(ok ? MailComposeResult::sent : MailComposeResult::failed, ok ? "" : why);
    }
  };
  QObject::connect(proc, &QProcess::finished, proc, [done](int code, QProcess::ExitStatus st) {
    // A crash is no NormalExit, so it also reports failed.
    done(st == QProcess::NormalExit && code == 0, "the mail program ended with " + std::to_string(code));
  });
  QObject::connect(proc, &QProcess::errorOccurred, proc, [done](QProcess::ProcessError e) {
    // FailedToStart is the error after which QProcess emits no finished signal, so only it is
    // reported here; the other cases end in the finished handler.
    if (e == QProcess::FailedToStart) done(false, "the mail program could not be started");
  });
  proc->start(QString::fromStdString(program[0]), args);
}

void MailComposeViewController::finish(MailComposeResult result, const std::string& error) {
  // A second call does nothing, so the delegate hears one result; a null delegate is skipped.
  if (finished_) return;
  finished_ = true;
  if (delegate_) delegate_->mail_compose_did_finish(*this, result, error);
}

// ---- text message ----

std::shared_ptr<MessageComposeViewController> MessageComposeViewController::create() {
  auto c = std::make_shared<MessageComposeViewController>();
  if (fakes().active) fakes().messages.push_back(c);
  return c;
}

// Outside a FakeComposers this is false, so text messages cannot be sent on the desktop.
bool MessageComposeViewController::can_send_text() { return fakes().active && fakes().text; }
bool MessageComposeViewController::can_send_attachments() { return can_send_text(); }

bool MessageComposeViewController::add_attachment(std::vector<uint8_t> data, const std::string& type_identifier,
                                                  const std::string& file_name) {
  if (data.empty() || file_name.empty()) return false;
  attachments_.push_back(Attachment{std::move(data), type_identifier, file_name});
  return true;
}

void MessageComposeViewController::init_views() {
  View* v = view();
  const Size s = Screen::bounds().size;
  // Send is disabled when text cannot be sent; Cancel still works.
  sheet_with_bar(v, kCancelButton, kSendButton, [this] { cancel(); }, [this] { send(); })->set_enabled(can_send_text());
  auto list = std::make_shared<View>(Rect{12, 72, s.width - 24, s.height - 80});
  list->set_tag(kAttachmentList);
  v->add_subview(list);
  // The list is filled once here, from the attachments added before the view loads.
  for (const Attachment& a : attachments_) add_list_line(list.get(), safe_file_name(a.file_name) + "  (" + size_text(a.data.size()) + ")");
}

void MessageComposeViewController::cancel() { finish(MessageComposeResult::cancelled); }

void MessageComposeViewController::send() {
  // With no way to send, Send still ends the sheet, as failed.
  finish(can_send_text() ? MessageComposeResult::sent : MessageComposeResult::failed);
}

void MessageComposeViewController::finish(MessageComposeResult result) {
  if (finished_) return;
  finished_ = true;
  if (delegate_) delegate_->message_compose_did_finish(*this, result);
}

// ---- fakes ----

FakeComposers::FakeComposers(bool can_send_mail, bool can_send_text) {
  Fakes& f = fakes();
  // Starting from a fresh Fakes drops composers recorded by an earlier instance.
  f = Fakes{};
  f.active = true;
  f.mail = can_send_mail;
  f.text = can_send_text;
}

// Releases the recorded composers and returns create() and the can-send checks to real behaviour.
FakeComposers::~FakeComposers() { fakes() = Fakes{}; }

const std::vector<std::shared_ptr<MailComposeViewController>>& FakeComposers::mails() const { return fakes().mails; }
const std::vector<std::shared_ptr<MessageComposeViewController>>& FakeComposers::messages() const {
  return fakes().messages;
}

}  // namespace pelora::ui
