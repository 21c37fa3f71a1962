/*
 * Builds and sends every cloud service request the app makes. Each command method picks a starting
 * set and hands it to the local command helper. Commands run without an account use the base set;
 * the others use the common set, which carries the stored user's "u" and "p". The helper adds "t"
 * and the command's own keys, then posts the result to "v2/s" through postRequestWithParams. Query
 * methods instead build a path with queryPath and go through getRequestWithPath, which sends the
 * stored credentials as a Basic authorization header. Both roads end in requestWithHostName, which
 * configures a fresh KLORHttpUtil per request; the only shared input is the user record read from
 * ZTAppStorage at each call.
 */
#include "app/foundation/cloud/zt_http_api.h"

#include <sys/utsname.h>

#include "app/foundation/public_util/zt_public_util.h"
#include "app/foundation/device/zt_cloud_device_records.h"
#include "app/foundation/records/zt_reply_records.h"
#include "app/foundation/storage/zt_app_storage.h"
#include "app/foundation/verify/ns_string_verify.h"
#include "platform/runtime/paths/paths.h"
#include "platform/runtime/text/encoding.h"

namespace pelora::app {

using platform::Value;
using Dict = Value::Dict;

namespace {

// Path of the command requests and of push registration; only the network-test start posts
// elsewhere ("v2/nettest").
const char* kCommandPath = "v2/s";

// Booleans travel as the text "true" or "false", never as JSON booleans, the same form as the
// literal "cf" values the commands pass.
const char* flag(bool b) { return b ? "true" : "false"; }

// Shorthand for the record class the HTTP utility builds from the reply's "data". Commands that
// pass a default {} instead get a response with no data, even when the reply carries some.
template <class T>
KLORRecordClass cls() {
  return KLORRecordClass::of<T>();
}

// A command to "v2/s": the set, "t" and the further keys.
void command(Dict params, const char* t, Dict keys, const KLORRecordClass& reply, ZTHttpApi::Handler errorHandler,
             ZTHttpApi::Handler successHandler) {
  // "t" is set before the keys are merged, so any key in `keys` that equals one already in
  // `params` (including "t") replaces it.
  params["t"] = Value(t);
  for (auto& [k, v] : keys) params[k] = std::move(v);
  // The public methods take (error, success), but postRequestWithParams takes (success, error);
  // the swap here keeps each handler in its role.
  ZTHttpApi::postRequestWithParams(params, reply, std::move(successHandler), std::move(errorHandler));
}

std::string systemVersion() {
  struct utsname u {};
  // This is the kernel release reported by uname. If the call fails it is an empty string, and
  // "mv" then becomes plain "ios".
  return uname(&u) == 0 ? u.release : "";
}

}  // namespace

// Starts as an empty dictionary. commonParams builds on it too, so a key added here reaches every
// command and query.
Dict ZTHttpApi::baseParams() { return {}; }

// The stored user is read on every call, so a user written between two requests changes the second
// one.
Dict ZTHttpApi::commonParams() {
  Dict params = baseParams();
  const auto user = ZTAppStorage::sharedInstance().readUserInfo();
  // Both fields must be non-blank according to NSStringVerify::isEmpty, or neither key is added. A
  // password of a single space therefore drops "u" as well.
  if (user && !NSStringVerify::isEmpty(user->username) && !NSStringVerify::isEmpty(user->password)) {
    params["u"] = Value(user->username);
    params["p"] = Value(user->password);
  }
  return params;
}

void ZTHttpApi::requestWithHostName(const std::string& host, const platform::HttpHeaders& customHeaderFields,
                                    const std::string& path, const Value& params, const KLORRecordClass& reply,
                                    Handler successHandler, Handler errorHandler, const std::string& httpMethod,
                                    bool packetsModel) {
  // A new utility is created per request. It treats "result" == 0 as success, reads the message
  // from "description" and the payload from "data". packetsModel is true for the POST JSON bodies
  // and false for the GET queries.
  auto util = KLORHttpUtil::create();
  util->setSuccessStatusFlag(0);
  util->setStatusKeyName("result");
  util->setInfoKeyName("description");
  util->setDataKeyName("data");
  util->setIsPacketsModel(packetsModel);
  util->requestWithHostName(host, customHeaderFields, path, params, reply, std::move(successHandler),
                            std::move(errorHandler), httpMethod);
}

void ZTHttpApi::postRequestWithParams(const Dict& params, const KLORRecordClass& reply, Handler successHandler,
                                      Handler errorHandler) {
  // Always goes to the configured host with no custom headers, because the credentials, when
  // present, travel inside the body.
  requestWithHostName(ZTPublicUtil::hostName(), {}, kCommandPath, Value(params), reply, std::move(successHandler),
                      std::move(errorHandler), "POST", true);
}

void ZTHttpApi::getRequestWithPath(const std::string& path, const KLORRecordClass& reply, Handler successHandler,
                                   Handler errorHandler) {
  // The credentials come from the common set rather than from the stored user, so the same
  // both-or-neither rule applies to the header.
  const Dict common = commonParams();
  // A missing key yields an empty string. With no complete account the header is Basic over a lone
  // ":".
  auto text = [&](const char* key) {
    auto it = common.find(key);
    return it == common.end() ? std::string() : it->second.to_string();
  };
  const platform::HttpHeaders headers = {
      {"Authorization", "Basic " + platform::base64_encode(text("u") + ":" + text("p"))}};
  // Queries send no body (a null Value) and use packetsModel false. The handlers are swapped from
  // the public order here as well.
  requestWithHostName(ZTPublicUtil::hostName(), headers, path, Value(), reply, std::move(successHandler),
                      std::move(errorHandler), "GET", false);
}

std::string ZTHttpApi::queryPath(const std::string& root, const std::string& segment) {
  // A blank segment (the test's "  ") yields the bare root, which lists everything. Otherwise the
  // segment is percent-escaped so it stays a single path segment: ("v2/m", "a/b c") gives
  // "v2/m/a%2Fb%20c".
  return NSStringVerify::isEmpty(segment) ? root : root + "/" + platform::percent_escape(segment);
}

void ZTHttpApi::signUpWithMobile(const std::string& mobile, const std::string& email, const std::string& password,
                                 Handler errorHandler, Handler successHandler) {
  // Sign-up uses the base set because no account exists yet. It differs from log-in, which shares
  // the "Register" command, only by "cf" "true" and the "m"/"e" keys.
  command(baseParams(), "Register", {{"cf", Value("true")}, {"m", Value(mobile)}, {"e", Value(email)}, {"p", Value(password)}},
          cls<ZTSignUpBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::loginWithAccount(const std::string& account, const std::string& password, Handler errorHandler,
                                 Handler successHandler) {
  // Log-in needs no stored account. "u" is whatever the caller typed, which the test shows may be
  // a phone number.
  command(baseParams(), "Register", {{"cf", Value("false")}, {"u", Value(account)}, {"p", Value(password)}},
          cls<ZTUserInfoBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::modifyPasswordWithNewPassword(const std::string& newPassword, Handler errorHandler,
                                              Handler successHandler) {
  // The common set's "u"/"p" authenticate the change. The new digest goes as "np", so it never
  // overwrites the current "p".
  command(commonParams(), "Register", {{"cf", Value("false")}, {"np", Value(newPassword)}}, {},
          std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::getCodeWithMobile(const std::string& mobile, bool mobileExisted, const std::string& email,
                                  Handler errorHandler, Handler successHandler) {
  // "cf" is the inverse of mobileExisted: a registered number asks with "false", a new one with
  // "true". "c" is empty because no code exists yet.
  command(baseParams(), "Vertify",
          {{"cf", Value(flag(!mobileExisted))}, {"m", Value(mobile)}, {"e", Value(email)}, {"c", Value("")}},
          cls<ZTCodeBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::verifyCodeWithMobile(const std::string& mobile, const std::string& email, const std::string& code,
                                     Handler errorHandler, Handler successHandler) {
  // Same command and keys as getCodeWithMobile, but "c" carries the user's code and no reply
  // record is built.
  command(baseParams(), "Vertify",
          {{"cf", Value("false")}, {"m", Value(mobile)}, {"e", Value(email)}, {"c", Value(code)}}, {},
          std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::modifyUserInfoWithNewMobile(const std::string& mobile, const std::string& email,
                                            const std::string& username, Handler errorHandler,
                                            Handler successHandler) {
  // "nu" carries the new user name; "m" and "e" are sent as given, even when empty.
  command(commonParams(), "Register",
          {{"cf", Value("false")}, {"m", Value(mobile)}, {"e", Value(email)}, {"nu", Value(username)}},
          cls<ZTUserInfoBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::resetPasswordWithMobile(const std::string& mobile, const std::string& email,
                                        const std::string& newPassword, Handler errorHandler,
                                        Handler successHandler) {
  // Uses the base set, since the user resetting a password is not signed in; "p" here is the new
  // digest.
  command(baseParams(), "Reset",
          {{"cf", Value("false")}, {"m", Value(mobile)}, {"e", Value(email)}, {"p", Value(newPassword)}},
          cls<ZTUserInfoBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::bindDeviceWithSerialNumber(const std::string& serialNumber, const std::string& deviceName,
                                           Handler errorHandler, Handler successHandler) {
  command(commonParams(), "Register", {{"cf", Value("false")}, {"sn", Value(serialNumber)}, {"n2", Value(deviceName)}},
          cls<ZTCloudDeviceBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::modifyDeviceInfoWithSerialNumber(const std::string& serialNumber, const std::string& deviceWqName,
                                                 const std::string& newDeviceName, Handler errorHandler,
                                                 Handler successHandler) {
  // "n" names the device by its cloud name and "n2" carries the new display name.
  command(commonParams(), "Register",
          {{"cf", Value("false")}, {"sn", Value(serialNumber)}, {"n", Value(deviceWqName)}, {"n2", Value(newDeviceName)}},
          cls<ZTCloudDeviceBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::unbindDeviceWithSerialNumber(const std::string& serialNumber, Handler errorHandler,
                                             Handler successHandler) {
  // Unbinding is "Register" with the serial number and an empty "n".
  command(commonParams(), "Register", {{"cf", Value("false")}, {"sn", Value(serialNumber)}, {"n", Value("")}}, {},
          std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::shareDeviceWithDeviceName(const std::string& deviceName, const std::string& destList,
                                          int32_t expired, const std::string& deviceUser,
                                          const std::string& shareDescription, Handler errorHandler,
                                          Handler successHandler) {
  // `expired` goes as decimal text, so 86400 is sent as "86400".
  command(commonParams(), "ShareSet",
          {{"n", Value(deviceName)},
           {"st", Value(destList)},
           {"sdt", Value(std::to_string(expired))},
           {"du", Value(deviceUser)},
           {"sd", Value(shareDescription)}},
          cls<ZTShareCloudDeviceBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::cancelShareDeviceWithOwnerFlag(bool ownerFlag, const std::string& deviceName,
                                               const std::string& destList, Handler errorHandler,
                                               Handler successHandler) {
  command(commonParams(), "ShareCancel", {{"of", Value(flag(ownerFlag))}, {"n", Value(deviceName)}, {"st", Value(destList)}},
          {}, std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::modifyShareDeviceInfoWithOldDeviceName(const std::string& oldDeviceName,
                                                       const std::string& newDeviceName, Handler errorHandler,
                                                       Handler successHandler) {
  command(commonParams(), "ShareModify", {{"on", Value(oldDeviceName)}, {"nn2", Value(newDeviceName)}}, {},
          std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::setMobileInfoWithMobileId(const std::string& mobileId, const std::string& hostName,
                                          const std::optional<std::string>& account,
                                          const std::optional<std::string>& password, bool noDisturbFlag,
                                          bool longLinkFlag, Handler errorHandler, Handler successHandler) {
  // The set is built by hand rather than through command, because it posts to a caller-chosen host
  // and may replace the stored credentials. Overrides come after commonParams: a given account
  // replaces "u", and a nullopt password leaves the stored "p" in place.
  Dict params = commonParams();
  if (account) params["u"] = Value(*account);
  if (password) params["p"] = Value(*password);
  // Only the first preferred language is sent; an empty list sends an empty string.
  const std::vector<std::string> languages = platform::preferred_languages();
  params["t"] = Value("MobileInfo");
  params["mi"] = Value(mobileId);
  params["mo"] = Value("ios");
  params["mv"] = Value("ios" + systemVersion());
  params["df"] = Value(flag(noDisturbFlag));
  params["jf"] = Value(flag(longLinkFlag));
  params["pm"] = Value(ZTPublicUtil::deviceName());
  params["jn"] = Value(platform::info_value("CFBundleName").to_string());
  params["al"] = Value(languages.empty() ? std::string() : languages.front());
  // There is no reply record class, and the host is the caller's rather than
  // ZTPublicUtil::hostName().
  requestWithHostName(hostName, {}, kCommandPath, Value(std::move(params)), {}, std::move(successHandler),
                      std::move(errorHandler), "POST", true);
}

void ZTHttpApi::setMobileInfoWithMobileId(const std::string& mobileId, bool noDisturbFlag, bool longLinkFlag,
                                          Handler errorHandler, Handler successHandler) {
  // The short form uses the configured host and the stored credentials unchanged.
  setMobileInfoWithMobileId(mobileId, ZTPublicUtil::hostName(), std::nullopt, std::nullopt, noDisturbFlag,
                            longLinkFlag, std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::setDeviceAlarmWithMobileId(const std::string& mobileId, const std::string& serialNumber,
                                           bool alarmFlag, Handler errorHandler, Handler successHandler) {
  command(commonParams(), "AlarmSet", {{"mi", Value(mobileId)}, {"sn", Value(serialNumber)}, {"af", Value(flag(alarmFlag))}},
          {}, std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::generateQRCodeWithDeviceName(const std::string& deviceName, const std::string& permission,
                                             const std::string& expirationTime, const std::string& password,
                                             const std::string& coverFlag, Handler errorHandler,
                                             Handler successHandler) {
  // "sd" is always sent empty for QR codes, while the share command fills it from the caller.
  command(commonParams(), "CreateQRCode",
          {{"n", Value(deviceName)},
           {"du", Value(permission)},
           {"sdt", Value(expirationTime)},
           {"sd", Value("")},
           {"cp", Value(password)},
           {"cover", Value(coverFlag)}},
          cls<ZTCreateQRCodeBean>(), std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::scanQRCodeWithQrid(const std::string& qrid, const std::string& password, Handler errorHandler,
                                   Handler successHandler) {
  command(commonParams(), "ShareSetAPP", {{"qrid", Value(qrid)}, {"cp", Value(password)}}, {},
          std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::deleteQRCodeWithQrids(const std::vector<std::string>& qrids, Handler errorHandler,
                                      Handler successHandler) {
  std::string joined;
  // The separator goes only between ids, so {"qr7", "qr8"} gives "qr7;qr8" and an empty vector
  // sends an empty "qrid".
  for (const std::string& id : qrids) joined += (joined.empty() ? "" : ";") + id;
  command(commonParams(), "DeleteQRCode", {{"qrid", Value(joined)}}, cls<ZTDeleteQRCodeBean>(),
          std::move(errorHandler), std::move(successHandler));
}

void ZTHttpApi::netTestDeviceInfoWithSerialNumber(const std::string& serialNumber, int64_t size, int64_t num,
                                                  int64_t duration, Handler errorHandler, Handler successHandler) {
  // This request posts to "v2/nettest", so it cannot use command. size, num and duration stay JSON
  // integers: 1440 goes as 1440, not as "1440".
  Dict params = commonParams();
  params["t"] = Value("nettest");
  params["sn"] = Value(serialNumber);
  params["tt"] = Value("udp");
  params["size"] = Value(size);
  params["num"] = Value(num);
  params["duration"] = Value(duration);
  requestWithHostName(ZTPublicUtil::hostName(), {}, "v2/nettest", Value(std::move(params)), cls<ZTNetTestInfoBean>(),
                      std::move(successHandler), std::move(errorHandler), "POST", true);
}

void ZTHttpApi::getDeviceInfoListWithDeviceName(const std::string& deviceWqName, Handler errorHandler,
                                                Handler successHandler) {
  // All four queries reach getRequestWithPath with the handlers swapped into (success, error)
  // order.
  getRequestWithPath(queryPath("v2/m", deviceWqName), cls<ZTCloudDeviceInfoBean>(), std::move(successHandler),
                     std::move(errorHandler));
}

void ZTHttpApi::getShareInfoListWithDeviceName(const std::string& deviceWqName, Handler errorHandler,
                                               Handler successHandler) {
  getRequestWithPath(queryPath("v2/p", deviceWqName), cls<ZTShareInfoBean>(), std::move(successHandler),
                     std::move(errorHandler));
}

void ZTHttpApi::getNetDelayInfoWithWithSerialNumber(const std::string& serialNumber, Handler errorHandler,
                                                    Handler successHandler) {
  getRequestWithPath(queryPath("v2/netdelay", serialNumber), cls<ZTNetDelayBean>(), std::move(successHandler),
                     std::move(errorHandler));
}

void ZTHttpApi::getNetResultInfoWithTestId(const std::string& testId, Handler errorHandler, Handler successHandler) {
  getRequestWithPath(queryPath("v2/nettest", testId), cls<ZTNetResultInfoBean>(), std::move(successHandler),
                     std::move(errorHandler));
}

}  // namespace pelora::app
