/*
 * Turns play-port, VMP and SOAP-layer codes into SDK codes through three fixed tables searched in
 * order, answering 1 for any code not listed; the second set of names calls the same lookups.
 */
#include "devsdk/src/sdk_error.h"

#include <algorithm>
#include <iterator>

namespace {

struct Pair {
  uint32_t from;
  uint32_t to;
};

// E.g. player code 3 (XP_ERR_NOMEM) becomes 12 and 259 (XP_ERR_PORT) becomes 400; player code 1 is
// not listed and so gives 1.
constexpr Pair kPlayer[] = {{0, 0},     {2, 5},     {3, 12},    {257, 407}, {258, 401},
                            {259, 400}, {513, 402}, {514, 405}, {517, 406}, {520, 408}};

constexpr Pair kVmp[] = {
    {50002, 16},  {50100, 28},  {50101, 29},  {50102, 30},  {50103, 31},  {50300, 150}, {50301, 151},
    {50399, 152}, {50401, 250}, {50403, 251}, {50404, 252}, {50500, 300}, {50501, 301}, {50502, 302},
    {50503, 303}, {50504, 304}, {50505, 305}, {50506, 306}, {50507, 307}, {50508, 308}, {50800, 103},
    {50801, 101}, {50802, 104}, {50803, 105}, {50804, 106}, {50805, 107}, {50806, 102}, {50900, 350},
    {50901, 351}, {50902, 352}, {50903, 354}, {50904, 353}};

constexpr Pair kSoap[] = {
    {0, 0},     {259, 500}, {260, 501}, {261, 502}, {262, 108}, {263, 104}, {357, 1},   {358, 5},
    {359, 7},   {360, 3},   {361, 503}, {362, 504}, {456, 801}, {457, 105}, {458, 106}, {459, 104},
    {460, 101}, {466, 25},  {467, 26},  {468, 9},   {471, 18},  {472, 19},  {473, 507}, {507, 515},
    {557, 355}, {558, 516}, {612, 310}, {614, 311}, {618, 312}, {626, 313}, {657, 407}, {658, 400},
    {659, 401}, {660, 402}, {662, 404}, {682, 424}, {50301, 151}};

template <size_t N>
uint32_t lookup(const Pair (&table)[N], uint32_t code) {
  // A linear scan returning the first pair whose from matches. Player and SOAP list 0 explicitly
  // so success stays 0, but kVmp has no 0 entry, so SDK_VMPErrToSDK(0) gives 1.
  const auto* it = std::find_if(std::begin(table), std::end(table), [&](const Pair& p) { return p.from == code; });
  return it == std::end(table) ? 1u : it->to;
}

}  // namespace

extern "C" {

uint32_t SDK_PlayerErrToSDK(uint32_t u32Code) { return lookup(kPlayer, u32Code); }
uint32_t SDK_VMPErrToSDK(uint32_t u32Code) { return lookup(kVmp, u32Code); }
uint32_t SDK_SOAPErrToSDK(uint32_t u32Code) { return lookup(kSoap, u32Code); }
uint32_t SDK_PlayerErrToSdk(uint32_t u32Code) { return SDK_PlayerErrToSDK(u32Code); }
uint32_t SDK_VmpErrToSdk(uint32_t u32Code) { return SDK_VMPErrToSDK(u32Code); }
uint32_t SDK_SoapErrToSdk(uint32_t u32Code) { return SDK_SOAPErrToSDK(u32Code); }

}  // extern "C"
