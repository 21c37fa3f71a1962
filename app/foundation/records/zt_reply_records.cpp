/*
 * Gives each reply record its table of JSON keys and member pointers. recordFromJSON,
 * recordsFromJSON and jsonFromRecord walk these tables in the order written here. Members left
 * out, such as the user's password, are neither read from replies nor written back.
 */
#include "app/foundation/records/zt_reply_records.h"

namespace pelora::app {

// Each expansion defines T::jsonBindings with a function-local static vector, built on the first
// call and returned by reference after that.
#define ZT_BINDINGS(T, ...)                                                 \
  const std::vector<JsonBinding<T>>& T::jsonBindings() {                    \
    static const std::vector<JsonBinding<T>> bindings = {__VA_ARGS__};      \
    return bindings;                                                        \
  }

// A text member also takes a number, so a numeric uid such as 7 becomes "7"; password has no
// binding at all.
ZT_BINDINGS(ZTUserInfoBean, {"uid", &ZTUserInfoBean::uid}, {"u", &ZTUserInfoBean::username},
            {"m", &ZTUserInfoBean::mobile}, {"e", &ZTUserInfoBean::email})
ZT_BINDINGS(ZTSignUpBean, {"uid", &ZTSignUpBean::uid}, {"u", &ZTSignUpBean::username})
ZT_BINDINGS(ZTCodeBean, {"ed", &ZTCodeBean::expired})
ZT_BINDINGS(ZTCreateQRCodeBean, {"exist", &ZTCreateQRCodeBean::exist}, {"qrid", &ZTCreateQRCodeBean::qrid})
ZT_BINDINGS(ZTDeleteQRCodeBean, {"qrid", &ZTDeleteQRCodeBean::qrid}, {"fr", &ZTDeleteQRCodeBean::errorCode})
ZT_BINDINGS(ZTShareCloudDeviceBean, {"su", &ZTShareCloudDeviceBean::dest},
            {"fr", &ZTShareCloudDeviceBean::errorCode})
ZT_BINDINGS(ZTNetTestInfoBean, {"sn", &ZTNetTestInfoBean::serialNumber}, {"url", &ZTNetTestInfoBean::urlString},
            {"tid", &ZTNetTestInfoBean::testId})
ZT_BINDINGS(ZTNetDelayBean, {"delay", &ZTNetDelayBean::delay})
ZT_BINDINGS(ZTNetResultInfoBean, {"sizeper", &ZTNetResultInfoBean::size}, {"numper", &ZTNetResultInfoBean::num})
ZT_BINDINGS(ZTShareInfoBean, {"n", &ZTShareInfoBean::deviceWqName}, {"n2", &ZTShareInfoBean::deviceName},
            {"stu", &ZTShareInfoBean::sharedUsername}, {"stm", &ZTShareInfoBean::sharedMobile},
            {"ste", &ZTShareInfoBean::sharedEmail}, {"dt", &ZTShareInfoBean::expired},
            {"du", &ZTShareInfoBean::deviceUser}, {"sd", &ZTShareInfoBean::shareDescription})

#undef ZT_BINDINGS

}  // namespace pelora::app
