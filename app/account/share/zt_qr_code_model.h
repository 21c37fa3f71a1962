// The share QR codes the user made, for the pages that show them: listed
// newest first, each with its QR picture ("<qrid>.png") and its card (the
// grid cell as drawn, "<creation seconds>.jpg") in "QRCodeImage"; cards go
// to the photo album or into a mail or text message, codes are removed
// from the phone. It never talks to the cloud service: the pages revoke a
// code there before they remove it here.
//
// Each page makes its own store; everything runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/qrcode/zt_qr_code.h"
#include "platform/ui/compose/composers.h"
#include "platform/ui/screens/view_controller.h"
#include "platform/ui/view/image.h"

namespace pelora::app {

// The pages share the records: a selection mark set on one shows on all.
using ZTQRCodeBeanPtr = std::shared_ptr<ZTQRCodeBean>;
using ZTQRCodeBeanList = std::vector<ZTQRCodeBeanPtr>;

// Share platforms of shareImageList.
inline constexpr unsigned kQRCodeSharePlatformMessage = 0;
inline constexpr unsigned kQRCodeSharePlatformMail = 1;

class ZTQRCodeModel : public ui::MailComposeDelegate, public ui::MessageComposeDelegate {
 public:
  // `dao` null: the app's shared store.
  explicit ZTQRCodeModel(ZTQRCodeDao* dao = nullptr);
  ~ZTQRCodeModel() override;
  ZTQRCodeModel(const ZTQRCodeModel&) = delete;
  ZTQRCodeModel& operator=(const ZTQRCodeModel&) = delete;

  // Documents/QRCodeImage, and the QR picture of a code (empty for an id
  // that is no file name).
  static std::string folderPath();
  static std::string qrImagePathWithQrid(const std::string& qrid);

  // Every code of the user scope, newest creation first; equal times keep
  // the stored order. A fresh list of fresh records.
  ZTQRCodeBeanList listByDateOrder();
  // Seconds since 1970 of a "yyyy-MM-dd HH:mm:ss" local time; 0 when the
  // text is no such time.
  static double timestampFromDateString(const std::string& date);
  // The card of a creation time: "%f.jpg" of its seconds in the folder.
  static std::string filePathWithDateString(const std::string& date);
  // Writes the card (JPEG at the best quality, atomically); false when it
  // could not be written.
  bool saveDetailQRCodeImage(const ui::Image& image, const std::string& date);
  // Hands each code's card to the album; `done` runs on the main queue once
  // the album has answered for every one, false when any failed or had no
  // card. Always true: the cards were handed over.
  bool exportImageList(const ZTQRCodeBeanList& list, std::function<void(bool ok)> done = {});
  // Removes each code's QR picture, its row and its card (unless a code
  // left shares the card); true when every QR picture was removed.
  bool removeImageList(const ZTQRCodeBeanList& list);
  // E-mail for platform 1, else a text message, presented on `controller`.
  void shareImageList(const ZTQRCodeBeanList& list, unsigned platform, ui::ViewController& controller);
  void showMailPickerWithController(ui::ViewController& controller, const ZTQRCodeBeanList& list);
  void showSMSPickerWithController(ui::ViewController& controller, const ZTQRCodeBeanList& list);
  void displayMailComposerSheetWithController(ui::ViewController& controller, const ZTQRCodeBeanList& list);
  void displaySMSComposerSheetWithController(ui::ViewController& controller, const ZTQRCodeBeanList& list);
  // The card's attachment name: "%f.jpg" of the creation seconds.
  static std::string attachmentName(const ZTQRCodeBean& bean);

  void mail_compose_did_finish(ui::MailComposeViewController& composer, ui::MailComposeResult result,
                               const std::string& error) override;
  void message_compose_did_finish(ui::MessageComposeViewController& composer, ui::MessageComposeResult result) override;

 private:
  ZTQRCodeDao& dao() const;

  ZTQRCodeDao* dao_;
  std::weak_ptr<ui::ViewController> controller_;
  std::weak_ptr<ui::MailComposeViewController> mail_;
  std::weak_ptr<ui::MessageComposeViewController> message_;
};

}  // namespace pelora::app
