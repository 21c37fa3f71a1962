// The MP4 box reader and parser through their public calls: open, info,
// frames of every request kind, seeks.
#include <vector>

#include "fuzz/fuzz_file.h"
#include "player/mp4/mp4_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelora::fuzz::MemoryFile file(data, size);
  FILE* f = file.stream();
  MP4_IsMp4File(f);
  Mp4info* info = MP4_CreateMp4Parser(f);
  if (!info) return 0;
  MP4_FILE_INFO_S fi{};
  MP4_GetMp4Info(info, &fi);
  static std::vector<uint8_t> buf(256 * 1024);
  const uint32_t requests[] = {MP4_REQ_ANY, MP4_REQ_KEY, MP4_REQ_VIDEO};
  for (uint32_t request : requests) {
    for (int i = 0; i < 64; ++i) {
      MP4_FRAME_DATA_S fr{};
      fr.data = buf.data();
      fr.capacity = uint32_t(buf.size());
      if (MP4_GetOneFrameData(f, info, request, &fr) == MP4_ERR_FILE_END) break;
    }
    MP4_SetPlayTime(f, info, request * 2);
  }
  uint32_t sample = 0;
  MP4_GetCurSampleIndex(info, &sample);
  MP4_DestroyMp4Parser(info);
  return 0;
}
