// The records the cloud account service's replies become, and the stored
// cloud user. Plain property bags; each binds its JSON keys once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/foundation/records/zt_json_mapper.h"

namespace pelora::app {

// The cloud user. `password` is never in a reply: the login pages set it to
// the form they sent, and the settings store keeps it apart, sealed.
struct ZTUserInfoBean {
  std::string uid;       // "uid"
  std::string username;  // "u"
  std::string mobile;    // "m"
  std::string email;     // "e"
  std::string password;
  static const std::vector<JsonBinding<ZTUserInfoBean>>& jsonBindings();
};

struct ZTSignUpBean {
  std::string uid;       // "uid"
  std::string username;  // "u"
  static const std::vector<JsonBinding<ZTSignUpBean>>& jsonBindings();
};

// Reply of a verification code request.
struct ZTCodeBean {
  int64_t expired = 0;  // "ed"
  static const std::vector<JsonBinding<ZTCodeBean>>& jsonBindings();
};

struct ZTCreateQRCodeBean {
  std::string exist;  // "exist": read as a flag by the caller
  std::string qrid;   // "qrid"
  static const std::vector<JsonBinding<ZTCreateQRCodeBean>>& jsonBindings();
};

struct ZTDeleteQRCodeBean {
  std::string qrid;       // "qrid"
  int32_t errorCode = 0;  // "fr"
  static const std::vector<JsonBinding<ZTDeleteQRCodeBean>>& jsonBindings();
};

// One destination of a share and its result.
struct ZTShareCloudDeviceBean {
  std::string dest;       // "su"
  int32_t errorCode = 0;  // "fr"
  static const std::vector<JsonBinding<ZTShareCloudDeviceBean>>& jsonBindings();
};

struct ZTNetTestInfoBean {
  std::string serialNumber;  // "sn"
  std::string urlString;     // "url"
  std::string testId;        // "tid"
  static const std::vector<JsonBinding<ZTNetTestInfoBean>>& jsonBindings();
};

struct ZTNetDelayBean {
  std::string delay;  // "delay", a decimal text
  static const std::vector<JsonBinding<ZTNetDelayBean>>& jsonBindings();
};

struct ZTNetResultInfoBean {
  std::string size;  // "sizeper"
  std::string num;   // "numper"
  static const std::vector<JsonBinding<ZTNetResultInfoBean>>& jsonBindings();
};

struct ZTShareInfoBean {
  std::string deviceWqName;      // "n"
  std::string deviceName;        // "n2"
  std::string sharedUsername;    // "stu"
  std::string sharedMobile;      // "stm"
  std::string sharedEmail;       // "ste"
  std::string expired;           // "dt": remaining seconds, a decimal text
  std::string deviceUser;        // "du"
  std::string shareDescription;  // "sd"
  static const std::vector<JsonBinding<ZTShareInfoBean>>& jsonBindings();
};

}  // namespace pelora::app
