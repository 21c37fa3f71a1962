// Share QR codes the user saved: one "ZTQRCodeBean" row per code, describing
// its PNG file in the "QRCodeImage" folder, per user scope. The share page
// keeps one code per device serial number; whoever deletes a row deletes its
// file, the store never touches files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/database/zt_record_schema.h"
#include "app/foundation/database/zt_user_scope.h"

namespace pelora::app {

struct ZTQRCodeBean {
  int32_t rowid = 0;
  std::optional<std::string> uid;
  std::optional<std::string> deviceName;
  std::optional<std::string> expirationTime;
  std::optional<std::string> serialNumber;
  std::optional<std::string> creationDate;  // local time, "yyyy-MM-dd HH:mm:ss"
  std::optional<std::string> fileName;      // "<qrid>.png" in "QRCodeImage"
  int64_t size = 0;
  std::optional<std::string> qrid;
  bool isSelected = false;

  static const RecordSchema<ZTQRCodeBean>& schema();
};

// The share QR id names the image file, so only 1 to 64 of A-Z, a-z, 0-9,
// "_" and "-" are taken: an id from the server never becomes a path.
bool isValidQRCodeId(const std::string& qrid);

class ZTQRCodeDao {
 public:
  static ZTQRCodeDao& sharedInstance();
  explicit ZTQRCodeDao(ZTDatabase& db);

  std::vector<ZTQRCodeBean> queryAllQRCode();
  std::optional<ZTQRCodeBean> queryQRCodeWithSerialNumber(const std::string& serialNumber);
  bool existQRCodeDeviceSerialNumber(const std::string& serialNumber);
  // Stamps the current scope; false for a code without a valid qrid.
  bool insertQRCode(ZTQRCodeBean& code);
  bool updateQRCode(const ZTQRCodeBean& code);
  bool deleteQRCode(const std::optional<ZTQRCodeBean>& code);
  // False when the scope holds no code of that device.
  bool deleteQRCodeWithDeviceSerialNumber(const std::string& serialNumber);
  // " And uid = ? " or " And (uid = ? Or uid = ?) ".
  SqlPart uidSql();

 private:
  std::string table() const;
  ZTDatabase& db_;
};

}  // namespace pelora::app
