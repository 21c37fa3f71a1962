// The file source of file play ports (MP4 and TS): open by path, read
// frames with every frame control, seek, time queries.
#include "fuzz/fuzz_file.h"
#include "player/mp4/module_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pelora::fuzz::MemoryFile file(data, size);
  FILE_PARSER_S parser{};
  if (File_CreateFileParser(file.path().c_str(), &parser) != 0) return 0;
  File_GetFileProperty(&parser);
  for (uint32_t control = 0; control < 3; ++control) {
    for (int i = 0; i < 64; ++i) {
      FILE_FRAME_S frame{};
      if (File_ReadOneFrame(&parser, &frame, control) != 0) break;
    }
    File_SetPlayTime(&parser, control);
  }
  uint32_t seconds = 0;
  File_GetPlayTime(&parser, &seconds);
  File_GetFileTime(&parser, &seconds);
  File_DestroyFileParser(&parser);
  return 0;
}
