// Share QR codes made by the sharing page against the simulated cloud
// service (one cloud device each), with their creation times pinned, and
// the records screen opened over them in a headless window.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/account/share/qr_code_generator.h"
#include "app/account/share/testing/share_page_fixture.h"
#include "app/account/share/zt_device_qr_code_record_view_controller.h"
#include "app/account/share/zt_qr_code_model.h"
#include "app/foundation/database/zt_user_scope.h"
#include "app/foundation/storage/zt_app_storage.h"

namespace pelora::app {

class QRRecordsFixture : public ShareDevicePage {
 protected:
  struct Code {
    std::string qrid, serial, name;
  };

  // Each code made by the sharing page for a device of its own.
  void makeCodes(const std::vector<Code>& codes) {
    std::string devices, qrids;
    for (const Code& c : codes) {
      devices += std::string(devices.empty() ? "" : ",") + "\"" + c.serial + R"(":{"t":"IPC","du":"admin"})";
      qrids += std::string(qrids.empty() ? "" : ",") + "\"" + c.qrid + "\"";
    }
    ASSERT_TRUE(sim_->configure(R"({"devices":{)" + devices + R"(},"qrids":[)" + qrids + "]}"));
    for (const Code& c : codes) {
      bind(c.serial, c.name);
      ASSERT_NO_FATAL_FAILURE(makeCode(c));
    }
  }
  void makeCode(const Code& c) {
    ZTShareDeviceViewController* page = &openFor(c.serial, c.name, "admin");
    page->switchViewControl->tap_segment(1);
    page->confirmPasswordTextField->set_text("abc123");
    driver_.tap(driver_.find_tag(kShareGenerateButtonTag));
    ASSERT_TRUE(pump([&] { return dynamic_cast<ZTDeviceQRCodeRecordViewController*>(nav_->top()) != nullptr; }))
        << c.qrid;
    driver_.advance(600);
    ASSERT_TRUE(std::filesystem::exists(ZTQRCodeModel::qrImagePathWithQrid(c.qrid))) << c.qrid;
  }
  // A code kept from earlier (a signed-out user's, say): its picture and row
  // as the sharing page writes them, in the scope of `user` ("" signed out).
  void storeCode(const std::string& qrid, const std::string& name, const std::string& date, const std::string& user) {
    std::filesystem::create_directories(ZTQRCodeModel::folderPath());
    ASSERT_TRUE(QRCodeGenerator::qrImageForString(shareQRCodeText(qrid), kShareQRImageSize)
                    .save_png(ZTQRCodeModel::qrImagePathWithQrid(qrid)));
    setUserIdReader([user] { return user; });
    ZTQRCodeBean b;
    b.qrid = qrid;
    b.serialNumber = "SN-" + qrid;
    b.deviceName = name;
    b.expirationTime = "2027-01-01 00:00";
    b.fileName = qrid + ".png";
    b.creationDate = date;
    const bool stored = codes_->insertQRCode(b);
    // Back to the signed-in account's scope, as the settings store reads it.
    setUserIdReader([] { return ZTAppStorage::sharedInstance().readUserId(); });
    ASSERT_TRUE(stored);
  }
  void retime(const std::string& qrid, const std::string& date) {
    for (ZTQRCodeBean b : codes_->queryAllQRCode())
      if (b.qrid.value_or("") == qrid) {
        b.creationDate = date;
        ASSERT_TRUE(codes_->updateQRCode(b));
        return;
      }
    FAIL() << qrid;
  }
  // A fresh records screen over the codes, as the account page opens it.
  ZTDeviceQRCodeRecordViewController& openRecords() {
    nav_ = std::make_shared<ZTBaseNavigationController>(std::make_shared<ZTBaseViewController>(), "Account");
    ui::set_root_view_controller(*window_, nav_);
    window_->make_key_and_visible();
    auto page = std::make_shared<ZTDeviceQRCodeRecordViewController>();
    page->qrCodes = codes_.get();
    nav_->push(page, false);
    driver_.advance(100);
    records_ = page.get();
    return *page;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& b : records_->qrCodeArray) out.push_back(b->qrid.value_or(""));
    return out;
  }
  std::vector<std::string> selected() {
    std::vector<std::string> out;
    for (const auto& b : records_->cellSelectedArray) out.push_back(b->qrid.value_or(""));
    return out;
  }
  // Taps the grid's item (scrolled into view first).
  void tapItem(int row) {
    records_->collectionView->scroll_to_item({0, row}, false);
    driver_.advance(50);
    ui::View* cell = records_->collectionView->cell_for_item({0, row});
    ASSERT_NE(cell, nullptr) << row;
    driver_.tap(cell);
    driver_.advance(400);
  }
  void tapView(ui::View* v) {
    ASSERT_NE(v, nullptr);
    driver_.tap(v);
    driver_.advance(400);
  }
  std::string cardOf(const std::string& qrid) {
    for (const auto& b : records_->qrCodeArray)
      if (b->qrid.value_or("") == qrid) return ZTQRCodeModel::filePathWithDateString(b->creationDate.value_or(""));
    return "";
  }

  ZTDeviceQRCodeRecordViewController* records_ = nullptr;
};

}  // namespace pelora::app
