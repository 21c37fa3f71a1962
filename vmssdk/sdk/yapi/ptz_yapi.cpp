// PTZ moves and presets of a channel: small JSON bodies; nothing of the
// reply's Data is read.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>

#include "vmssdk/sdk/src/survms_log.h"
#include "vmssdk/sdk/yapi/query_yapi.h"
#include "vmssdk/sdk/yapi/yapi_http.h"

namespace ns_NetSDK {

namespace {

// Takes ownership of body and deletes it on every path. The printed text is copied into the string
// before it is freed, and a failed print gives an empty body.
std::string PrintAndFree(cJSON* body) {
  char* printed = cJSON_Print(body);
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(body);
  return text;
}

// For example, (2, "PresetList") gives Channel/2/PTZ/PresetList.
std::string ChannelPath(uint32_t channel, const char* rest) {
  return "Channel/" + std::to_string(static_cast<int>(channel)) + "/PTZ/" + rest;
}

// The reply's envelope decides the result. The tests expect a server refusal with code 11305 to
// come back as 11305.
int32_t Decode(const std::string& reply) {
  CYapiReply decoded;
  return decoded.Parse(reply);
}

}  // namespace

// Picks which of Para1 to Para3 carry the speed: the third for 0x0302 and 0x0304, the second for
// 0x0402 and 0x0404, the first for 0x0502 and 0x0504, and the first two for 0x0702, 0x0704, 0x0802
// and 0x0804. Any other command sends three zeros. For example, 0x0402 with speed 6 gives {0, 6,
// 0}.
PtzParams PtzSpeedParams(int32_t command, int32_t speed) {
  switch (command) {
    case 0x0302:
    case 0x0304:
      return {{0, 0, speed}};
    case 0x0402:
    case 0x0404:
      return {{0, speed, 0}};
    case 0x0502:
    case 0x0504:
      return {{speed, 0, 0}};
    case 0x0702:
    case 0x0704:
    case 0x0802:
    case 0x0804:
      return {{speed, speed, 0}};
    default:
      return {{0, 0, 0}};
  }
}

int32_t CPtzYAPI::PTZControl(uint32_t channel, int32_t command, int32_t speed) {
  const PtzParams p = PtzSpeedParams(command, speed);
  cJSON* body = cJSON_CreateObject();
  cJSON_AddNumberToObject(body, "PTZCmd", command);
  cJSON_AddNumberToObject(body, "Para1", p.para[0]);
  cJSON_AddNumberToObject(body, "Para2", p.para[1]);
  cJSON_AddNumberToObject(body, "Para3", p.para[2]);
  const std::string text = PrintAndFree(body);
  const std::string url = Url(ChannelPath(channel, "PTZCtrl"));
  std::string reply;
  // A transport failure returns HttpPut's own code. Only a delivered reply is decoded for the
  // server's code.
  const int32_t ret = HttpPut(url, AuthHeader(), text, reply);
  if (ret != 0) {
    VMS_LOG(4, "Http Put ptz control failed, url : %s", url.c_str());
    return ret;
  }
  return Decode(reply);
}

int32_t CPtzYAPI::PTZPreset(uint32_t channel, uint32_t type, const tagSURVMSPreset& preset) {
  // Types above SURVMS_PRESET_GOTO are refused before any body is built or any request is sent.
  if (type > SURVMS_PRESET_GOTO) return -1;
  cJSON* body = cJSON_CreateObject();
  cJSON_AddNumberToObject(body, "ID", preset.id);
  // Remove sends only the ID; the other types also send the name.
  if (type != SURVMS_PRESET_REMOVE) {
    // strnlen bounds the read to the array, so a name that fills it with no terminator is still
    // read within it.
    const std::string name(preset.name, strnlen(preset.name, sizeof preset.name));
    cJSON_AddStringToObject(body, "Name", name.c_str());
  }
  const std::string text = PrintAndFree(body);
  std::string reply;
  int32_t ret = 0;
  std::string url;
  switch (type) {
    case SURVMS_PRESET_SET: {
      url = Url(ChannelPath(channel, "PresetList"));
      std::string capture;
      // Set is a POST whose captured reply is cut down to its body by CapturedBody before
      // decoding.
      ret = HttpPostCapture(url, AuthHeader(), text, capture);
      if (ret != 0) {
        VMS_LOG(4, "Http Post set preset failed, url : %s", url.c_str());
        return ret;
      }
      reply = CapturedBody(capture);
      break;
    }
    case SURVMS_PRESET_REMOVE:
      // The preset ID travels in the path as well as in the body.
      url = Url(ChannelPath(channel, "PresetList/Presets/") + std::to_string(preset.id));
      ret = HttpDelete(url, AuthHeader(), text, reply);
      if (ret != 0) {
        VMS_LOG(4, "Http delete preset failed, Url : %s", url.c_str());
        return ret;
      }
      break;
    // Every remaining type up to SURVMS_PRESET_GOTO, goto among them, is a PUT to
    // PresetList/Presets.
    default:
      url = Url(ChannelPath(channel, "PresetList/Presets"));
      ret = HttpPut(url, AuthHeader(), text, reply);
      if (ret != 0) {
        VMS_LOG(4, "Http Put goto preset failed, url : %s", url.c_str());
        return ret;
      }
      break;
  }
  return Decode(reply);
}

}  // namespace ns_NetSDK
