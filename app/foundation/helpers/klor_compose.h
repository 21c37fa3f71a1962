// What the pages that send pictures and files out share: the end of a mail
// or text-message composer (a console line and a toast for the result, then
// the composer leaves the page that presented it), the share sheet for one
// picture, and the count of the photo album's answers to one export.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/share/share_kit.h"

namespace pelora::app {

void finishMailCompose(ui::MailComposeResult result, const std::weak_ptr<ui::ViewController>& presenter);
void finishMessageCompose(ui::MessageComposeResult result, const std::weak_ptr<ui::ViewController>& presenter);


// The sheet for one picture: the kit's picture-message settings, the share
// text "文件分享", the picture and the six platforms.
void presentPictureShareSheet(ui::ViewController& page, const ui::Image& picture, ui::ShareDelegate* delegate);
// The sheet for several pictures: the share text, no picture, text message
// and e-mail only (the delegate composes with every picture).
void presentPicturesShareSheet(ui::ViewController& page, ui::ShareDelegate* delegate);

// One export's answers from the album: `done` runs once, on the main queue,
// after `expected` answers and the hand-over (handedOver()), with false
// when any answer failed. Keep it alive by the shared pointer the album's
// completions hold.
class KLORExportCount {
 public:
  static std::shared_ptr<KLORExportCount> start(size_t expected, std::function<void(bool ok)> done);
  void finished(bool success);
  // Every item was handed to the album (answers may still come).
  static void handedOver(const std::shared_ptr<KLORExportCount>& count);

 private:
  size_t waiting_ = 0;
  bool ok_ = true;
  std::function<void(bool)> done_;
};

}  // namespace pelora::app
