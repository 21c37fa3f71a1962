/*
 * Stores the user's saved share QR codes as rows of one table, and limits lookups and deletes to
 * the current user scope. The schema maps bean members to columns and uses rowid as the key. The
 * DAO creates the table when it is built, then runs scoped SQL against the quoted table name.
 * Inserts take only codes whose qrid passes isValidQRCodeId, and they stamp the current user id
 * before writing.
 */
#include "app/foundation/qrcode/zt_qr_code.h"

#include <algorithm>

namespace pelora::app {

namespace {

using Bean = ZTQRCodeBean;

}  // namespace

// Built once on first call and shared after that; the key lambdas narrow the database's 64-bit
// rowid into the bean's 32-bit field.
const RecordSchema<Bean>& Bean::schema() {
  static const RecordSchema<Bean> s = [] {
    RecordSchema<Bean> r;
    r.decl.table = "ZTQRCodeBean";
    r.decl.version = 2;
    r.decl.upgrade_answer = 4;
    r.columns = {
        textColumn("uid", &Bean::uid),
        textColumn("deviceName", &Bean::deviceName),
        textColumn("expirationTime", &Bean::expirationTime),
        textColumn("serialNumber", &Bean::serialNumber),
        textColumn("creationDate", &Bean::creationDate),
        textColumn("fileName", &Bean::fileName),
        intColumn("size", &Bean::size),
        textColumn("qrid", &Bean::qrid),
        intColumn("isSelected", &Bean::isSelected),
    };
    r.key = [](const Bean& b) { return static_cast<int64_t>(b.rowid); };
    r.set_key = [](Bean& b, int64_t k) { b.rowid = static_cast<int32_t>(k); };
    return r;
  }();
  return s;
}

bool isValidQRCodeId(const std::string& qrid) {
  // Example: "q-1" passes; "a.png" fails on the dot; a 65-character id fails the length check
  // before any character is looked at.
  if (qrid.empty() || qrid.size() > 64) return false;
  return std::all_of(qrid.begin(), qrid.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

ZTQRCodeDao& ZTQRCodeDao::sharedInstance() {
  static ZTQRCodeDao* dao = new ZTQRCodeDao(ZTDatabase::sharedInstance());
  return *dao;
}

// Creating the table here lets every query below assume it exists.
ZTQRCodeDao::ZTQRCodeDao(ZTDatabase& db) : db_(db) { createTable<Bean>(db_); }

std::string ZTQRCodeDao::table() const { return quoteIdentifier(Bean::schema().decl.table); }

SqlPart ZTQRCodeDao::uidSql() {
  return andUserScope();
}

std::vector<Bean> ZTQRCodeDao::queryAllQRCode() {
  const SqlPart scope = userScopeCondition();
  return searchBySql<Bean>(db_, "Select * From " + table() + " Where " + scope.text + " Order By rowid asc",
                           scope.binds);
}

std::optional<Bean> ZTQRCodeDao::queryQRCodeWithSerialNumber(const std::string& serialNumber) {
  // The serial and the scope values are bound as parameters, so quotes in them stay data.
  const SqlPart s = uidSql();
  auto rows = searchBySql<Bean>(db_, "Select * From " + table() + " Where serialNumber = ? " + s.text,
                                joinBinds({serialNumber}, s.binds));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool ZTQRCodeDao::existQRCodeDeviceSerialNumber(const std::string& serialNumber) {
  return queryQRCodeWithSerialNumber(serialNumber).has_value();
}

bool ZTQRCodeDao::insertQRCode(Bean& code) {
  // The qrid is checked before the uid stamp, so a refused code is returned untouched.
  if (!code.qrid || !isValidQRCodeId(*code.qrid)) return false;
  code.uid = currentUserId();
  return insertRecord(db_, code);
}

bool ZTQRCodeDao::updateQRCode(const Bean& code) { return updateRecord(db_, code); }

bool ZTQRCodeDao::deleteQRCode(const std::optional<Bean>& code) {
  if (!code) return false;
  return deleteRecord(db_, *code);
}

bool ZTQRCodeDao::deleteQRCodeWithDeviceSerialNumber(const std::string& serialNumber) {
  // The lookup is scoped, so a serial with no row visible in the current scope gives nullopt, and
  // deleteQRCode then returns false.
  return deleteQRCode(queryQRCodeWithSerialNumber(serialNumber));
}

}  // namespace pelora::app
