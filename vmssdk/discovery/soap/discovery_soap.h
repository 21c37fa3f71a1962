// soapcpp2 input of the LAN search: WS-Discovery 2005/04 (as in gSOAP's wsdd10
// import, written under the "tns" prefix the search puts on the wire) with
// WS-Addressing 2004/08 and 2005/08 headers, extended by the system's own
// probe, its matches and the three device requests. Generated into the C++
// namespace pelora_vms_discovery (soapcpp2 -q), apart from any other SOAP code
// in the process.

// WS-Addressing 2004/08 as gSOAP's wsa import declares it, less the SOAP fault
// operation that import adds; of 2005/08 only RelatesTo is read.
//gsoap wsa schema namespace: http://schemas.xmlsoap.org/ws/2004/08/addressing
//gsoap wsa schema elementForm: qualified
//gsoap wsa schema attributeForm: unqualified
//gsoap wsa5 schema namespace: http://www.w3.org/2005/08/addressing
//gsoap wsa5 schema elementForm: qualified
//gsoap wsa5 schema attributeForm: unqualified

struct wsa__ReferencePropertiesType {
  int __size;
  _XML* __any;
};

struct wsa__ReferenceParametersType {
  int __size;
  _XML* __any;
};

struct wsa__EndpointReferenceType {
  char* Address 1;
  struct wsa__ReferencePropertiesType* ReferenceProperties 0;
  struct wsa__ReferenceParametersType* ReferenceParameters 0;
  int __size;
  _XML* __any;
  @_XML __anyAttribute;
};

struct wsa__Relationship {
  char* __item;
  @_QName RelationshipType 0;
  @_XML __anyAttribute;
};

struct wsa5__RelatesToType {
  char* __item;
  @char* RelationshipType 0;
  @_XML __anyAttribute;
};

typedef char* _wsa__MessageID;
typedef struct wsa__Relationship _wsa__RelatesTo;
typedef char* _wsa__To;
typedef char* _wsa__Action;
typedef struct wsa5__RelatesToType _wsa5__RelatesTo;
typedef char* _wsa5__To;
typedef char* _wsa5__Action;
typedef char* _wsa5__MessageID;

// The SOAP headers of the search's messages, read and written by the search
// itself under the "SOAP-ENV:Header" tag: generated code in a C++ namespace
// leaves the process-wide SOAP header to whichever code owns it.
// Written: MessageID, then To (must be understood), nothing else.
struct tns__ProbeHeader {
  _wsa__MessageID wsa__MessageID 0;
  mustUnderstand _wsa__To wsa__To 0;
};
// Read from answers.
struct tns__DiscoveryHeader {
  _wsa__MessageID wsa__MessageID 0;
  _wsa__RelatesTo* wsa__RelatesTo 0;
  _wsa__To wsa__To 0;
  _wsa__Action wsa__Action 0;
  _wsa5__MessageID wsa5__MessageID 0;
  _wsa5__RelatesTo* wsa5__RelatesTo 0;
  _wsa5__To wsa5__To 0;
  _wsa5__Action wsa5__Action 0;
};

//gsoap tns schema namespace: http://schemas.xmlsoap.org/ws/2005/04/discovery
//gsoap tns schema elementForm: qualified
//gsoap tns schema attributeForm: unqualified
//gsoap dn schema namespace: http://www.onvif.org/ver10/network/wsdl

typedef char* tns__QNameListType;
typedef char* tns__UriListType;

struct tns__ScopesType {
  char* __item;
  @char* MatchBy 0;
};

struct tns__ProbeType {
  tns__QNameListType Types 0;
  struct tns__ScopesType* Scopes 0;
};

struct tns__ProbeMatchType {
  struct wsa__EndpointReferenceType wsa__EndpointReference 1;
  tns__QNameListType Types 0;
  struct tns__ScopesType* Scopes 0;
  tns__UriListType XAddrs 0;
  unsigned int MetadataVersion 1;
};

struct tns__ProbeMatchesType {
  int __sizeProbeMatch 0;
  struct tns__ProbeMatchType* ProbeMatch 0;
};

struct tns__HelloType {
  struct wsa__EndpointReferenceType wsa__EndpointReference 1;
  tns__QNameListType Types 0;
  struct tns__ScopesType* Scopes 0;
  tns__UriListType XAddrs 0;
  unsigned int MetadataVersion 1;
};

struct tns__ByeType {
  struct wsa__EndpointReferenceType wsa__EndpointReference 1;
};

struct tns__ResolveType {
  struct wsa__EndpointReferenceType wsa__EndpointReference 1;
};

struct tns__ResolveMatchesType {
  int __sizeResolveMatch 0;
  struct tns__HelloType* ResolveMatch 0;
};

// The device requests: laid out, never sent by the search.
struct tns__OpUserInfoType {
  char* UserName 0;
  char* AuthCode 0;
  char* UserId 0;
  unsigned int MsgSeq 1;
};

struct tns__DeviceInfoType {
  char* DeviceSerialNo 0;
  char* DeviceId 0;
};

struct tns__DeviceAddrInfoType {
  char* DeviceIpaddr 0;
  char* DeviceIpMask 0;
  char* DefaultGW 0;
};

struct tns__SetDeviceAddrReqType {
  struct tns__OpUserInfoType* OpUserInfo 0;
  struct tns__DeviceInfoType* DeviceInfo 0;
  struct tns__DeviceAddrInfoType* DeviceAddrInfo 0;
};

struct tns__SetDefaultPasswdReqType {
  struct tns__OpUserInfoType* OpUserInfo 0;
  struct tns__DeviceInfoType* DeviceInfo 0;
  char* PasswordAuthCode 0;
};

struct tns__SetDefaultCfgReqType {
  struct tns__OpUserInfoType* OpUserInfo 0;
  struct tns__DeviceInfoType* DeviceInfo 0;
};

struct tns__DeviceRspType {
  int Result 0;
};

// One-way messages: each is one datagram; nothing is answered.
//gsoap tns service name: discovery
//gsoap tns service method-action: Hello http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello
int __tns__Hello(struct tns__HelloType* tns__Hello, void);
//gsoap tns service method-action: Bye http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye
int __tns__Bye(struct tns__ByeType* tns__Bye, void);
//gsoap tns service method-action: Probe http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe
int __tns__Probe(struct tns__ProbeType* tns__Probe, void);
//gsoap tns service method-action: ZentrovProbe http://schemas.xmlsoap.org/ws/2005/04/discovery/ZentrovProbe
int __tns__ZentrovProbe(struct tns__ProbeType* tns__ZentrovProbe, void);
//gsoap tns service method-action: ProbeMatches http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches
int __tns__ProbeMatches(struct tns__ProbeMatchesType* tns__ProbeMatches, void);
//gsoap tns service method-action: ZentrovProbeMatches http://schemas.xmlsoap.org/ws/2005/04/discovery/ZentrovProbeMatches
int __tns__ZentrovProbeMatches(struct tns__ProbeMatchesType* tns__ZentrovProbeMatches, void);
//gsoap tns service method-action: Resolve http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve
int __tns__Resolve(struct tns__ResolveType* tns__Resolve, void);
//gsoap tns service method-action: ResolveMatches http://schemas.xmlsoap.org/ws/2005/04/discovery/ResolveMatches
int __tns__ResolveMatches(struct tns__ResolveMatchesType* tns__ResolveMatches, void);
//gsoap tns service method-action: SetDeviceAddrReq http://schemas.xmlsoap.org/ws/2005/04/discovery/SetDeviceAddrReq
int __tns__SetDeviceAddrReq(struct tns__SetDeviceAddrReqType* tns__SetDeviceAddrReq, void);
//gsoap tns service method-action: SetDeviceAddrRsp http://schemas.xmlsoap.org/ws/2005/04/discovery/SetDeviceAddrRsp
int __tns__SetDeviceAddrRsp(struct tns__DeviceRspType* tns__SetDeviceAddrRsp, void);
//gsoap tns service method-action: SetDefaultPasswdReq http://schemas.xmlsoap.org/ws/2005/04/discovery/SetDefaultPasswdReq
int __tns__SetDefaultPasswdReq(struct tns__SetDefaultPasswdReqType* tns__SetDefaultPasswdReq, void);
//gsoap tns service method-action: SetDefaultPasswdRsp http://schemas.xmlsoap.org/ws/2005/04/discovery/SetDefaultPasswdRsp
int __tns__SetDefaultPasswdRsp(struct tns__DeviceRspType* tns__SetDefaultPasswdRsp, void);
//gsoap tns service method-action: SetDefaultCfgReq http://schemas.xmlsoap.org/ws/2005/04/discovery/SetDefaultCfgReq
int __tns__SetDefaultCfgReq(struct tns__SetDefaultCfgReqType* tns__SetDefaultCfgReq, void);
//gsoap tns service method-action: SetDefaultCfgRsp http://schemas.xmlsoap.org/ws/2005/04/discovery/SetDefaultCfgRsp
int __tns__SetDefaultCfgRsp(struct tns__DeviceRspType* tns__SetDefaultCfgRsp, void);
