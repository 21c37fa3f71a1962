// gSOAP's WS-Security and WS-Addressing plugins with their digest helpers
// and the xsd:dateTime serializer of the SAML types, compiled as C++ against
// the process-wide header types (the plugins fill soap->header).
#include "custom/struct_timeval.c"  // NOLINT(bugprone-suspicious-include)
#include "plugin/smdevp.c"          // NOLINT(bugprone-suspicious-include)
#include "plugin/mecevp.c"          // NOLINT(bugprone-suspicious-include)
#include "plugin/wsaapi.c"          // NOLINT(bugprone-suspicious-include)
#include "plugin/wsseapi.c"         // NOLINT(bugprone-suspicious-include)
