// The SOAP runtime library calls a handful of process-wide functions that
// soapcpp2 generates for code outside any C++ namespace (header and fault
// handling, the element dispatch) and reads a process-wide namespace table.
// The search's generated code lives in its own namespace and handles its
// headers itself, so these are weak fallbacks: SOAP code of another library
// in the same process that defines them takes precedence, and the search
// never depends on which definitions win. Element dispatch goes to the
// search's own serializers; faults land in per-thread slots, as the search
// never sends or reads one.
#include "pelora_vms_discoveryH.h"

#define PELORA_WEAK __attribute__((weak))

namespace {
thread_local const char* t_fault[4];
}  // namespace

PELORA_WEAK SOAP_NMAC struct Namespace namespaces[] = {{nullptr, nullptr, nullptr, nullptr}};

PELORA_WEAK const char** soap_faultcode(struct soap*) { return &t_fault[0]; }
PELORA_WEAK const char** soap_faultsubcode(struct soap*) { return &t_fault[1]; }
PELORA_WEAK const char** soap_faultstring(struct soap*) { return &t_fault[2]; }
PELORA_WEAK const char** soap_faultdetail(struct soap*) { return &t_fault[3]; }
PELORA_WEAK const char* soap_fault_subcode(struct soap*) { return t_fault[1]; }
PELORA_WEAK const char* soap_fault_string(struct soap*) { return t_fault[2]; }
PELORA_WEAK const char* soap_fault_detail(struct soap*) { return t_fault[3]; }
PELORA_WEAK void soap_serializefault(struct soap*) {}
PELORA_WEAK void soap_serializeheader(struct soap*) {}
PELORA_WEAK int soap_getheader(struct soap* soap) { return soap->error = SOAP_TAG_MISMATCH; }
PELORA_WEAK int soap_putheader(struct soap*) { return SOAP_OK; }
PELORA_WEAK int soap_getfault(struct soap* soap) { return soap->error = SOAP_TAG_MISMATCH; }
PELORA_WEAK int soap_putfault(struct soap*) { return SOAP_OK; }

extern "C" {
PELORA_WEAK void* soap_getelement(struct soap* soap, const char* tag, int* type) {
  return pelora_vms_discovery::soap_getelement(soap, tag, type);
}
PELORA_WEAK int soap_putelement(struct soap* soap, const void* ptr, const char* tag, int id, int type) {
  return pelora_vms_discovery::soap_putelement(soap, ptr, tag, id, type);
}
PELORA_WEAK void soap_markelement(struct soap* soap, const void* ptr, int type) {
  pelora_vms_discovery::soap_markelement(soap, ptr, type);
}
PELORA_WEAK void* soap_dupelement(struct soap* soap, const void* ptr, int type) {
  return pelora_vms_discovery::soap_dupelement(soap, ptr, type);
}
PELORA_WEAK void soap_delelement(const void* ptr, int type) { pelora_vms_discovery::soap_delelement(ptr, type); }
}

// Referenced by the search so that the linker takes this object out of its
// archive (the runtime library that needs the symbols comes later on the
// link line).
namespace pelora_vms_discovery {
void link_soap_globals() {}
}  // namespace pelora_vms_discovery
