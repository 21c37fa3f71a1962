/*
 * Out-of-line warning for an index past the end of KLORSaveMutableArray.
 */
#include "app/foundation/threading/klor_save_mutable_array.h"

#include "platform/runtime/log/log.h"

namespace pelora::app {

void logArrayIndexOver(size_t index) { PELORA_LOG_WARN("array index=%lu, over err!", static_cast<unsigned long>(index)); }

}  // namespace pelora::app
