// The H.265 SPS reader that sizes the decoder, and the parameter-set check
// in front of recordings.
#include "player/codec/h265_param_check.h"
#include "player/codec/h265_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BITS_READER_S reader;
  H265_ParseSPS(data, uint32_t(size), &reader);
  pelora::codec::CheckH265ParamSets(data, size);
  pelora::codec::CheckH265ParamSet(data, size);
  return 0;
}
