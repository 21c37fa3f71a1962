#include "common/redact.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(Redact, SecretsNeverSurvive) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"rtsp://admin:secret@10.0.0.1:554/live", "rtsp://admin:***@10.0.0.1:554/live"},
      {"rtsp://admin:p@ss@host/x", "rtsp://admin:***@host/x"},
      {"rtsp://host/x", "rtsp://host/x"},
      {"rtsp://user@host/x", "rtsp://user@host/x"},
      {"DESCRIBE rtsp://u:p@h/a RTSP/1.0\r\nCSeq: 2\r\nAuthorization: Digest username=\"u\", response=\"abc\"\r\n\r\n",
       "DESCRIBE rtsp://u:***@h/a RTSP/1.0\r\nCSeq: 2\r\nAuthorization: ***\r\n\r\n"},
      {"authorization: Basic dTpw\n", "authorization: ***\n"},
      {"send [Authorization: Basic dTpw] done\r\nnext", "send [Authorization: ***\r\nnext"},
      {"Proxy-Authorization: Digest x\n", "Proxy-Authorization: ***\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelora
