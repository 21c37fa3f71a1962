/*
 * Checks the rendezvous texts against fixed expectations: the shape and distinctness of session
 * ids, the exact request body with its escaping and size limit, how the lookup reader cuts fields
 * and stops at the first missing element, and how the request reply is accepted and its tunnel
 * mode cut.
 */
#include "tunnel/cloud/rendezvous.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace pelora::cloud {
namespace {

TEST(CloudSessionId, ShapeAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_session_id();
    ASSERT_EQ(id.size(), 35u) << id;
    int digits = 0;
    for (size_t k = 0; k < id.size(); ++k) {
      // Dashes sit at 8, 13 and 18, leaving groups of 8, 4, 4 and 16 hex digits, 32 in all.
      if (k == 8 || k == 13 || k == 18) {
        EXPECT_EQ(id[k], '-') << id;
        continue;
      }
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[k])) || (id[k] >= 'A' && id[k] <= 'F')) << id;
      ++digits;
    }
    EXPECT_EQ(digits, 32);
    // Every two hex digits are the code of a letter or digit.
    const std::string hex = id.substr(0, 8) + id.substr(9, 4) + id.substr(14, 4) + id.substr(19);
    for (size_t k = 0; k < hex.size(); k += 2) {
      const int code = std::stoi(hex.substr(k, 2), nullptr, 16);
      EXPECT_TRUE(std::isalnum(code)) << id;
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(CloudRequestBody, ElementsInOrderEscapedAndSpaced) {
  StunRequest r;
  r.type = 1;
  r.device_name = "cam<1>";
  r.user = "u&v";
  r.password = "p\"'w";
  r.session_id = "SID";
  r.port1 = 30002;
  r.port2 = 30004;
  // nat_type 6 gives the StunTypePortRestrictedNat name expected in the "<si>" text.
  r.nat_type = 6;
  r.ip1 = "127.0.0.1";
  r.ip2 = "127.0.0.1";
  const std::string s(24, ' ');
  // Every special character appears as an entity, and each element is preceded by the 24 spaces
  // held in s.
  EXPECT_EQ(stun_request_body(r),
            "<root>" + s + "<t>TryStun</t>" + s + "<n>cam&lt;1&gt;</n>" + s + "<u>u&amp;v</u>" + s +
                "<p>p&quot;&apos;w</p>" + s + "<ci></ci>" + s + "<pl>stun;stun_tunnel</pl>" + s +
                "<sp>30002;30004</sp>" + s + "<cid>SID</cid>" + s +
                "<si>StunTypePortRestrictedNat;127.0.0.1;127.0.0.1</si>" + s + "<op></op>" + s + "</root>");
  struct Case {
    int type;
    const char* word;
  } words[] = {{1, "<t>TryStun</t>"}, {2, "<t>TryTurn</t>"}, {3, "<t></t>"}};
  for (const auto& w : words) {
    StunRequest q;
    q.type = w.type;
    EXPECT_NE(stun_request_body(q).find(w.word), std::string::npos) << w.type;
    // A default request carries zero ports; type 3 gives an empty word.
    EXPECT_NE(stun_request_body(q).find("<sp>0;0</sp>"), std::string::npos);
  }
  StunRequest big;
  // 4000 characters plus eleven 24-space separators (264) and the tags exceed 4095, so the body
  // comes back empty.
  big.operation = std::string(4000, 'x');
  EXPECT_EQ(stun_request_body(big), "");
  // 9 and -1 fall outside 0..8; 8 is the last named type.
  EXPECT_STREQ(nat_type_name(9), "StunTypeOther");
  EXPECT_STREQ(nat_type_name(-1), "StunTypeOther");
  EXPECT_STREQ(nat_type_name(8), "StunTypeSymFirewall");
}

TEST(CloudLookupReply, FieldsAndFirstMissingElement) {
  const std::string full =
      "<d><ip>127.0.0.1</ip><np>16060;17070</np><dp>secret</dp><du>admin</du><n>cam1</n>"
      "<sip>127.0.0.1:3478</sip><sn>SN-0001</sn></d>";
  DeviceLookup d;
  ASSERT_TRUE(parse_device_lookup(full, &d));
  EXPECT_EQ(d.ip, "127.0.0.1");
  EXPECT_EQ(d.nat_port1, 16060);
  EXPECT_EQ(d.nat_port2, 17070);
  EXPECT_EQ(d.password, "secret");
  EXPECT_EQ(d.user, "admin");
  EXPECT_EQ(d.name, "cam1");
  EXPECT_EQ(d.stun_server, "127.0.0.1:3478");
  EXPECT_EQ(d.serial, "SN-0001");

  // Each case records the result and two fields: a failure at "<sip>" keeps the name read before
  // it, while an empty "<ip>" leaves everything empty.
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::string stun, name_field;
  } cases[] = {
      {"no sip", "<ip>1.2</ip><np>1;2</np><dp>a</dp><du>b</du><n>c</n><sn>s</sn>", false, "", "c"},
      {"empty ip", "<ip></ip><np>1;2</np>", false, "", ""},
      {"long sip cut to 19",
       "<ip>i</ip><np>1;2</np><dp>a</dp><du>b</du><n>c</n><sip>" + std::string(40, '9') + "</sip><sn>s</sn>", true,
       std::string(19, '9'), "c"},
      {"long name cut to 63",
       "<ip>i</ip><np>1;2</np><dp>a</dp><du>b</du><n>" + std::string(100, 'n') + "</n><sip>x</sip><sn>s</sn>", true,
       "x", std::string(63, 'n')},
      {"value to the end of the text", "<ip>i</ip><np>1;2</np><dp>a</dp><du>b</du><n>c</n><sip>x</sip><sn>s", true,
       "x", "c"},
  };
  // The last case has no "</sn>", so its value runs to the end of the reply.
  for (const auto& c : cases) {
    DeviceLookup e;
    EXPECT_EQ(parse_device_lookup(c.reply, &e), c.ok) << c.name;
    EXPECT_EQ(e.stun_server, c.stun) << c.name;
    EXPECT_EQ(e.name, c.name_field) << c.name;
  }
}

TEST(CloudStunReply, AcceptanceAndTunnelMode) {
  // The long mode keeps 17 letters because the 14-character prefix plus 17 reach the 31-character
  // cap; a refused reply must leave mode unchanged.
  struct Case {
    const char* reply;
    bool ok;
    const char* mode;
  } cases[] = {
      {"<x><r>Ok</r><m>p2p</m></x>", true, "\"TunnelMode\":\"p2p\""},
      {"<x><r>Ok</r></x>", true, "\"TunnelMode\":\"\""},
      {"<x><r>Ok</r><m>abcdefghijklmnopqrstuvwxyz</m></x>", true, "\"TunnelMode\":\"abcdefghijklmnopq"},
      {"<x><r>Fail</r><m>p2p</m></x>", false, "unchanged"},
      {"", false, "unchanged"},
  };
  for (const auto& c : cases) {
    std::string mode = "unchanged";
    EXPECT_EQ(parse_stun_reply(c.reply, &mode), c.ok) << c.reply;
    EXPECT_EQ(mode, c.mode) << c.reply;
  }
}

}  // namespace
}  // namespace pelora::cloud
