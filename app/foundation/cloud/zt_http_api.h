// The app's client of the cloud account service: one class operation per
// service request. Commands go as POST "v2/s" (the network-test start as
// "v2/nettest") with a JSON body naming the command in "t"; queries as GET
// "v2/m", "v2/p", "v2/netdelay", "v2/nettest" with the stored account in a
// Basic authorization header. Replies are {"result", "description", "data"}.
//
// Callable on any thread; exactly one of the two handlers runs, once, on the
// main queue: the error handler, then the success handler in each signature.
// Passwords ("p", "np", "cp") are the callers' MD5 digests of what the user
// typed; nothing here logs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/cloud/klor_http_util.h"

namespace pelora::app {

class ZTHttpApi {
 public:
  using Handler = KLORHttpResponseBlock;

  // Account: sign-up, log-in, codes, password and profile.
  static void signUpWithMobile(const std::string& mobile, const std::string& email, const std::string& password,
                               Handler errorHandler, Handler successHandler);  // ZTSignUpBean
  static void loginWithAccount(const std::string& account, const std::string& password, Handler errorHandler,
                               Handler successHandler);  // ZTUserInfoBean
  static void modifyPasswordWithNewPassword(const std::string& newPassword, Handler errorHandler,
                                            Handler successHandler);
  // mobileExisted: the phone or e-mail is already registered ("cf" "false").
  static void getCodeWithMobile(const std::string& mobile, bool mobileExisted, const std::string& email,
                                Handler errorHandler, Handler successHandler);  // ZTCodeBean
  static void verifyCodeWithMobile(const std::string& mobile, const std::string& email, const std::string& code,
                                   Handler errorHandler, Handler successHandler);
  static void modifyUserInfoWithNewMobile(const std::string& mobile, const std::string& email,
                                          const std::string& username, Handler errorHandler,
                                          Handler successHandler);  // ZTUserInfoBean
  static void resetPasswordWithMobile(const std::string& mobile, const std::string& email,
                                      const std::string& newPassword, Handler errorHandler,
                                      Handler successHandler);  // ZTUserInfoBean

  // Devices of the account.
  static void bindDeviceWithSerialNumber(const std::string& serialNumber, const std::string& deviceName,
                                         Handler errorHandler, Handler successHandler);  // ZTCloudDeviceBean
  static void modifyDeviceInfoWithSerialNumber(const std::string& serialNumber, const std::string& deviceWqName,
                                               const std::string& newDeviceName, Handler errorHandler,
                                               Handler successHandler);  // ZTCloudDeviceBean
  static void unbindDeviceWithSerialNumber(const std::string& serialNumber, Handler errorHandler,
                                           Handler successHandler);

  // Shares; `expired` is the seconds the share lasts, sent as decimal text.
  static void shareDeviceWithDeviceName(const std::string& deviceName, const std::string& destList, int32_t expired,
                                        const std::string& deviceUser, const std::string& shareDescription,
                                        Handler errorHandler, Handler successHandler);  // ZTShareCloudDeviceBean
  static void cancelShareDeviceWithOwnerFlag(bool ownerFlag, const std::string& deviceName,
                                             const std::string& destList, Handler errorHandler,
                                             Handler successHandler);
  static void modifyShareDeviceInfoWithOldDeviceName(const std::string& oldDeviceName,
                                                     const std::string& newDeviceName, Handler errorHandler,
                                                     Handler successHandler);

  // Push registration and per-device alarm pushes. The explicit form goes to
  // `hostName` and replaces the stored account and password by those given
  // (nullopt keeps the stored one).
  static void setMobileInfoWithMobileId(const std::string& mobileId, const std::string& hostName,
                                        const std::optional<std::string>& account,
                                        const std::optional<std::string>& password, bool noDisturbFlag,
                                        bool longLinkFlag, Handler errorHandler, Handler successHandler);
  static void setMobileInfoWithMobileId(const std::string& mobileId, bool noDisturbFlag, bool longLinkFlag,
                                        Handler errorHandler, Handler successHandler);
  static void setDeviceAlarmWithMobileId(const std::string& mobileId, const std::string& serialNumber,
                                         bool alarmFlag, Handler errorHandler, Handler successHandler);

  // Share QR codes.
  static void generateQRCodeWithDeviceName(const std::string& deviceName, const std::string& permission,
                                           const std::string& expirationTime, const std::string& password,
                                           const std::string& coverFlag, Handler errorHandler,
                                           Handler successHandler);  // ZTCreateQRCodeBean
  static void scanQRCodeWithQrid(const std::string& qrid, const std::string& password, Handler errorHandler,
                                 Handler successHandler);
  // Several ids go joined by ";".
  static void deleteQRCodeWithQrids(const std::vector<std::string>& qrids, Handler errorHandler,
                                    Handler successHandler);  // ZTDeleteQRCodeBean

  // Network test of a cloud device: the start sends the numbers it is given.
  static void netTestDeviceInfoWithSerialNumber(const std::string& serialNumber, int64_t size, int64_t num,
                                                int64_t duration, Handler errorHandler,
                                                Handler successHandler);  // ZTNetTestInfoBean

  // Queries; a blank argument asks for the bare root.
  static void getDeviceInfoListWithDeviceName(const std::string& deviceWqName, Handler errorHandler,
                                              Handler successHandler);  // ZTCloudDeviceInfoBean
  static void getShareInfoListWithDeviceName(const std::string& deviceWqName, Handler errorHandler,
                                             Handler successHandler);  // ZTShareInfoBean
  static void getNetDelayInfoWithWithSerialNumber(const std::string& serialNumber, Handler errorHandler,
                                                  Handler successHandler);  // ZTNetDelayBean
  static void getNetResultInfoWithTestId(const std::string& testId, Handler errorHandler,
                                         Handler successHandler);  // ZTNetResultInfoBean

  // Shared steps.
  static platform::Value::Dict baseParams();
  // The base set with the stored user's "u" and "p" when both are present.
  static platform::Value::Dict commonParams();
  static void postRequestWithParams(const platform::Value::Dict& params, const KLORRecordClass& cls,
                                    Handler successHandler, Handler errorHandler);
  static void getRequestWithPath(const std::string& path, const KLORRecordClass& cls, Handler successHandler,
                                 Handler errorHandler);
  // The one road to the HTTP client: envelope "result" / "description" /
  // "data", success value 0.
  static void requestWithHostName(const std::string& host, const platform::HttpHeaders& customHeaderFields,
                                  const std::string& path, const platform::Value& params, const KLORRecordClass& cls,
                                  Handler successHandler, Handler errorHandler, const std::string& httpMethod,
                                  bool packetsModel);
  // "root" or "root/segment" with the segment percent-encoded.
  static std::string queryPath(const std::string& root, const std::string& segment);
};

}  // namespace pelora::app
