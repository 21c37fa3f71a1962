// The password scrambling constants shared with the cameras: the initial key
// byte and the nibble-to-character map. The devices' own values are not known
// to this code base, so the default below is a placeholder; deployments set
// the real values with PELORA_SOAP_SCRAMBLE="<key as 2 hex digits>:<16
// characters>" (e.g. "a5:0123456789abcdef") or MW_SDK_SetScrambleSettings.
// The simulated camera reads the same record to unscramble.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct MW_SDK_SCRAMBLE_S {
  uint8_t u8Key;          // key byte for the first input byte
  char acNibble[16];      // printable character of each nibble value
};

// The placeholder default (not the devices' values).
inline MW_SDK_SCRAMBLE_S MW_SDK_DefaultScrambleSettings() {
  return MW_SDK_SCRAMBLE_S{0x5a, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}};
}

// Parses "<hh>:<16 distinct printable characters>"; false leaves *pstOut alone.
inline bool MW_SDK_ParseScrambleSettings(const char* pcText, MW_SDK_SCRAMBLE_S* pstOut) {
  if (pcText == nullptr || strlen(pcText) != 19 || pcText[2] != ':') return false;
  char hex[3] = {pcText[0], pcText[1], 0};
  char* end = nullptr;
  const unsigned long key = strtoul(hex, &end, 16);
  if (end != hex + 2) return false;
  MW_SDK_SCRAMBLE_S s{};
  s.u8Key = static_cast<uint8_t>(key);
  for (int i = 0; i < 16; ++i) {
    const char c = pcText[3 + i];
    if (c <= ' ' || c > '~' || c == '<' || c == '&') return false;
    for (int j = 0; j < i; ++j)
      if (s.acNibble[j] == c) return false;  // the map must be reversible
    s.acNibble[i] = c;
  }
  *pstOut = s;
  return true;
}

// The settings from the environment, else the placeholder default.
inline MW_SDK_SCRAMBLE_S MW_SDK_ScrambleSettingsFromEnv() {
  MW_SDK_SCRAMBLE_S s = MW_SDK_DefaultScrambleSettings();
  MW_SDK_ParseScrambleSettings(getenv("PELORA_SOAP_SCRAMBLE"), &s);
  return s;
}
