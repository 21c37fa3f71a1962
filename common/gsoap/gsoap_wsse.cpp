// gSOAP's WS-Security and WS-Addressing plugins with their digest helpers
// and the xsd:dateTime serializer of the SAML types, compiled as C++ against
// the process-wide header types (the plugins fill soap->header).
// gSOAP's own serializer prints suseconds_t with %d; clang's format check
// flags it. The file is the library's, included as shipped.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#include "custom/struct_timeval.c"  // NOLINT(bugprone-suspicious-include)
#pragma GCC diagnostic pop
#include "plugin/smdevp.c"          // NOLINT(bugprone-suspicious-include)
#include "plugin/mecevp.c"          // NOLINT(bugprone-suspicious-include)
#include "plugin/wsaapi.c"          // NOLINT(bugprone-suspicious-include)
#include "plugin/wsseapi.c"         // NOLINT(bugprone-suspicious-include)
