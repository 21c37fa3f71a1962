// Envelope decoding, the challenge reader and the login's Digest line.
#include "vmssdk/sdk/yapi/yapi_protocol.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "vmssdk/sdk/src/net_yapi.h"

namespace ns_NetSDK {
namespace {

// Each case feeds one reply through ParseResponse with all three outputs requested and checks the
// code and, when handed out, the Data member printed back in compact form.
TEST(ParseResponse, EnvelopeCases) {
  // data: the "Data" member printed, or "" when nothing is handed out.
  const struct {
    // Label shown by SCOPED_TRACE so a failing expectation names its case.
    const char* name;
    const char* text;
    int32_t code;
    const char* data;
  } cases[] = {
      {"header lines before the object",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
       R"({"Response":{"StatusCode":0,"StatusString":"Succeed","CreatedID":3,"Data":{"a":1}}} trailing)",
       0, R"({"a":1})"},
      {"status code as text", R"({"Response":{"StatusCode":"0","CreatedID":0,"Data":[]}})", 0, "[]"},
      {"names in another case", R"({"response":{"statuscode":0,"createdid":0,"data":7}})", 0, "7"},
      {"data null", R"({"Response":{"StatusCode":0,"CreatedID":0,"Data":null}})", 0, "null"},
      {"wrong password in the detail",
       R"({"Response":{"StatusCode":1,"StatusString":"11201","CreatedID":0,"Data":{"SELogCount":2}}})", 11201,
       R"({"SELogCount":2})"},
      {"lock as numbers", R"({"Response":{"StatusCode":1,"StatusString":11211,"CreatedID":0,"Data":{}}})", 11211,
       "{}"},
      {"refusal without detail", R"({"Response":{"StatusCode":5,"CreatedID":0,"Data":{}}})", 5, ""},
      // A detail that reads as 0 must not turn the refusal into success.
      {"detail reads as zero", R"({"Response":{"StatusCode":7,"StatusString":"Failed","CreatedID":0,"Data":{}}})",
       7, ""},
      {"wrong password, text detail",
       R"({"Response":{"StatusCode":11201,"StatusString":"Unauthorized","CreatedID":0,"Data":{}}})", 11201, "{}"},
      {"no status at all", R"({"Response":{"CreatedID":0,"Data":{}}})", -1, ""},
      {"status of another type", R"({"Response":{"StatusCode":true,"CreatedID":0,"Data":{}}})", -1, ""},
      {"no CreatedID", R"({"Response":{"StatusCode":0,"Data":{}}})", 202, ""},
      {"no Data", R"({"Response":{"StatusCode":0,"CreatedID":0}})", 202, ""},
      {"no Response", R"({"StatusCode":0,"CreatedID":0,"Data":{}})", 202, ""},
      {"open brace only", R"(xx {"Response":{"StatusCode":0)", 202, ""},
      {"no JSON", "<html><body>Internal error</body></html>", 202, ""},
      {"broken JSON", R"({"Response": {"StatusCode": 0,, }})", 202, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cJSON* created = nullptr;
    cJSON* data = nullptr;
    cJSON* root = nullptr;
    // Outputs start null so the else branch can prove nothing was written for refusals and
    // malformed replies.
    EXPECT_EQ(ParseResponse(c.text, &created, &data, &root), c.code);
    if (*c.data) {
      // ASSERT ends the iteration before cJSON_PrintUnformatted or cJSON_Delete could touch a null
      // pointer.
      ASSERT_NE(root, nullptr);
      ASSERT_NE(data, nullptr);
      ASSERT_NE(created, nullptr);
      // cJSON_PrintUnformatted allocates the text, hence the paired cJSON_free.
      char* printed = cJSON_PrintUnformatted(data);
      EXPECT_STREQ(printed, c.data);
      cJSON_free(printed);
      // The test owns root on the success path, and deleting it also releases the nodes that
      // created and data point to.
      cJSON_Delete(root);
    } else {
      EXPECT_EQ(root, nullptr);
      EXPECT_EQ(data, nullptr);
    }
  }
  // A null text is rejected before any output pointer is used, so null outputs are fine here.
  EXPECT_EQ(ParseResponse(nullptr, nullptr, nullptr, nullptr), 102);
}

// Checks realm and nonce extraction regardless of order, quoting and length, plus a missing realm,
// a non-Digest scheme and a quote left open.
TEST(DigestChallenge, QuotedParametersOfAnyLengthAndOrder) {
  const struct {
    const char* line;
    bool ok;
    const char* realm;
    const char* nonce;
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"abcdefghijkl\", nonce=\"0123456789abcdefghij\", stale=\"FALSE\"\r\n", true,
       "abcdefghijkl", "0123456789abcdefghij"},
      {"WWW-Authenticate: Digest nonce=\"0123456789abcdefghij\", stale=\"FALSE\", realm=\"abcdefghijkl\"", true,
       "abcdefghijkl", "0123456789abcdefghij"},
      {"WWW-Authenticate: Digest realm=\"short\", nonce=\"a-nonce-of-thirty-two-characters\", stale=\"FALSE\"",
       true, "short", "a-nonce-of-thirty-two-characters"},
      {"WWW-Authenticate: Digest realm=\"with, comma\", qop=\"auth\", nonce=n0nce", true, "with, comma", "n0nce"},
      {"WWW-Authenticate: Digest realm=\"\", nonce=\"\"", true, "", ""},
      {"WWW-Authenticate: Digest nonce=\"0123456789abcdefghij\"", false, "", ""},
      {"WWW-Authenticate: Basic realm=\"abcdefghijkl\"", false, "", ""},
      {"WWW-Authenticate: Digest realm=\"unterminated, nonce=\"x\"", true, "unterminated, nonce=", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Preset values reveal whether a false return left the outputs untouched.
    std::string realm = "before", nonce = "before";
    EXPECT_EQ(ParseDigestChallenge(c.line, realm, nonce), c.ok);
    if (c.ok) {
      EXPECT_EQ(realm, c.realm);
      EXPECT_EQ(nonce, c.nonce);
    } else {
      EXPECT_EQ(realm, "before");
      EXPECT_EQ(nonce, "before");
    }
  }
}

TEST(DigestAuthorization, KnownAnswersAndLength) {
  // The URI goes into the hash as given, so its case and full form must match those used for the
  // expected responses.
  const std::string uri = "HTTP://127.0.0.1:82/YAPI/V1.0/System/Security/Login";
  // Responses computed with Python's hashlib from the same inputs.
  const struct {
    const char* password;
    const char* response;
  } cases[] = {{"secret", "ab3b574dec19a5bd0b3b16bd3a35d1e0"}, {"", "0e86b895b537d8a187e2a4fea5197b49"}};
  for (const auto& c : cases) {
    EXPECT_EQ(MakeDigestAuthorization("admin", c.password, "abcdefghijkl", "0123456789abcdefghij", uri),
              "Authorization: Digest username=\"admin\", realm=\"abcdefghijkl\", nonce=\"0123456789abcdefghij\", "
              "uri=\"" + uri + "\", response=\"" + c.response + "\"");
  }
  // A 2000-character user overflows the line, which must come back cut to exactly 1023 characters.
  EXPECT_EQ(MakeDigestAuthorization(std::string(2000, 'u'), "p", "r", "n", uri).size(), 1023u);
  EXPECT_EQ(CNetYAPI::MakeNonceAuthorization("0123456789abcdefghij"),
            "Authorization: Digest nonce=\"0123456789abcdefghij\"");
  // A 400-character nonce gives a 259-character line, so the nonce line has a length cap as well.
  EXPECT_EQ(CNetYAPI::MakeNonceAuthorization(std::string(400, 'n')).size(), 259u);
}

}  // namespace
}  // namespace ns_NetSDK
