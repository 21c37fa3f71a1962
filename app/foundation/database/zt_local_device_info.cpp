/*
 * Maps device beans to the ZTLocalDeviceInfo table through a schema built once. The password
 * column is sealed on write and unsealed on read by the platform secret box. Inserts and updates
 * first check that a sealing key exists and store nothing when it does not; deletes need no key.
 * Version 2 with upgrade_answer 4 lets an older table gain its new columns and record the new
 * version, and the address lookup binds its value as a parameter.
 */
#include "app/foundation/database/zt_local_device_info.h"

#include <cstdio>

#include "platform/runtime/secrets/secret_box.h"

namespace pelora::app {

namespace {

using Bean = ZTLocalDeviceInfoBean;

// The password column: sealed on the way in; on the way out unsealed, or
// taken as it is when an older build stored it plain (the next update seals it).
RecordColumn<Bean> passwordColumn() {
  return {"password", ColumnType::Text,
          [](const Bean& b) {
            // A missing password is stored as null.
            if (!b.password) return DbValue(std::monostate{});
            return DbValue(platform::SecretBox::standard().seal(*b.password));
          },
          [](Bean& b, const DbValue& v) {
            const auto* s = std::get_if<std::string>(&v);
            if (!s) {
              b.password.reset();
              return;
            }
            if (!platform::SecretBox::is_sealed(*s)) {
              b.password = *s;
              return;
            }
            const platform::Unsealed u = platform::SecretBox::standard().unseal(*s);
            if (u.ok) {
              b.password = u.value;
            } else {
              std::fprintf(stderr, "[database] device %d: stored password unreadable: %s\n", b.rowid, u.message.c_str());
              b.password.reset();
            }
          }};
}

// Called before every insert and update, so a password is never written to the table unsealed when
// no key exists.
bool can_seal() {
  if (platform::SecretBox::standard().has_key()) return true;
  std::fprintf(stderr, "[database] no key to seal device passwords with: device not stored\n");
  return false;
}

}  // namespace

const RecordSchema<Bean>& Bean::schema() {
  static const RecordSchema<Bean> s = [] {
    RecordSchema<Bean> r;
    r.decl.table = "ZTLocalDeviceInfo";
    r.decl.version = 2;
    r.decl.upgrade_answer = 4;
    r.columns = {
        intColumn("isDemo", &Bean::isDemo),
        intColumn("isDemoPlaying", &Bean::isDemoPlaying),
        textColumn("deviceName", &Bean::deviceName),
        textColumn("ip", &Bean::ip),
        intColumn("port", &Bean::port),
        textColumn("deviceUserName", &Bean::deviceUserName),
        passwordColumn(),
        intColumn("DVRType", &Bean::DVRType),
        intColumn("liveStreamType", &Bean::liveStreamType),
        intColumn("recordingStreamType", &Bean::recordingStreamType),
    };
    // set_key writes the key the layer assigns back into rowid after an insert, which the tests
    // check as rowid greater than 0.
    r.key = [](const Bean& b) { return static_cast<int64_t>(b.rowid); };
    r.set_key = [](Bean& b, int64_t k) { b.rowid = static_cast<int32_t>(k); };
    return r;
  }();
  return s;
}

// Two beans without an address are never the same. Addresses compare as exact text, so any
// difference in case or spacing makes them differ.
bool Bean::isSame(const Bean& other) const { return ip && other.ip && *ip == *other.ip && port == other.port; }

// Lines longer than the 1024-byte buffer are cut short by snprintf; the password field is never
// read here.
std::string Bean::description() const {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "rowid : %d | ip : %s | port : %d | username : %s | password : %s", rowid,
                ip ? ip->c_str() : "(null)", port, deviceUserName ? deviceUserName->c_str() : "(null)", "***");
  return buf;
}

ZTLocalDeviceInfoDao& ZTLocalDeviceInfoDao::sharedInstance() {
  static ZTLocalDeviceInfoDao* dao = new ZTLocalDeviceInfoDao(ZTDatabase::sharedInstance());
  return *dao;
}

ZTLocalDeviceInfoDao::ZTLocalDeviceInfoDao(ZTDatabase& db) : db_(db) { createTable<Bean>(db_); }

bool ZTLocalDeviceInfoDao::insertLocalDeviceInfo(Bean& bean) { return can_seal() && insertRecord(db_, bean); }

std::vector<Bean> ZTLocalDeviceInfoDao::allLocalDeviceInfoList() {
  // No order is given, so rows come back in whatever order SQLite returns them.
  return searchBySql<Bean>(db_, "select * from " + quoteIdentifier(Bean::schema().decl.table));
}

bool ZTLocalDeviceInfoDao::updateLocalDeviceInfo(const Bean& bean) { return can_seal() && updateRecord(db_, bean); }

bool ZTLocalDeviceInfoDao::deleteLocalDeviceInfo(const Bean& bean) { return deleteRecord(db_, bean); }

bool ZTLocalDeviceInfoDao::existLocalDeviceInfo(const std::string& ip) {
  return !searchBySql<Bean>(db_, "select * from " + quoteIdentifier(Bean::schema().decl.table) + " where ip = ?", {ip})
              .empty();
}

}  // namespace pelora::app
