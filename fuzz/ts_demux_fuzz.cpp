// TS demux over runs of whole packets, then the file-side PCR reading and
// the PCR search over the same bytes as a file.
#include <vector>

#include "fuzz/fuzz_file.h"
#include "player/codec/module_ts.h"
#include "player/mp4/module_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<unsigned char> frame(128 * 1024);
  TS_PARSE_INFO_S info{};
  info.pucFrameBuf = frame.data();
  info.ulFrameBufSize = uint32_t(frame.size());
  // Runs of one to four packets, as the receive paths hand them over.
  size_t at = 0;
  for (size_t run = 1; at + 188 <= size; run = run % 4 + 1) {
    const size_t n = std::min(run, (size - at) / 188);
    if (TS_ParsePackets(data + at, uint32_t(n * 188), &info) == 0) info.ulFrameLen = 0;
    uint16_t pid = 0;
    uint64_t pcr = 0;
    TS_GetPacketPCR(data + at, &pid, &pcr);
    at += n * 188;
  }
  uint32_t offset = 0;
  if (size >= 376) TS_FindSync(data, uint32_t(size), &offset);

  pelora::fuzz::MemoryFile file(data, size);
  FILE* f = file.stream();
  uint16_t pcr_pid = 0;
  uint64_t pcr = 0;
  File_GetPCR(f, 0, &pcr_pid, &pcr);
  pcr_pid = 0;
  File_GetPCR(f, 1, &pcr_pid, &pcr);
  std::vector<unsigned char> buffer(64 * 1024);
  int64_t found = 0;
  File_SearchPCROffset(f, 0, 0, int64_t(size), buffer.data(), pcr / 2, &found);
  return 0;
}
