/* MD5 (RFC 1321) and Base64 (RFC 4648 alphabet), shared by the player's RTSP
 * client and the device SDK (logins, Digest responses, DDNS requests). */
#ifndef PELORA_PLAYER_RM_RM_MD5_H
#define PELORA_PLAYER_RM_RM_MD5_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Laid out as the RFC's reference context: 88 bytes. */
typedef struct {
  uint32_t state[4];
  uint32_t count[2]; /* bit count, low word first */
  unsigned char buffer[64];
} MD5_CONTEXT_S;

/* The linker knows these three under the player's own prefix. OpenSSL's
 * libcrypto exports functions of the same names, and a program that defined
 * them would take OpenSSL's own calls: its digests (EVP_md5, as the app's
 * cloud login uses) would run our code on their contexts, whose functions
 * answer a status ours does not give, and fail. */
void MD5_Init(MD5_CONTEXT_S* ctx) __asm__("QDRP_MD5_Init");
void MD5_Update(MD5_CONTEXT_S* ctx, const unsigned char* data, uint32_t len) __asm__("QDRP_MD5_Update");
/* Writes the digest and wipes the whole context. */
void MD5_Final(unsigned char digest[16], MD5_CONTEXT_S* ctx) __asm__("QDRP_MD5_Final");

/* One-shot digest of a buffer. */
void MD5_Calc(const unsigned char* data, uint32_t len, unsigned char digest[16]);
/* One-shot digest as 32 lower-case hex characters and a NUL (33 bytes). */
void MD5_CalcHex(const unsigned char* data, uint32_t len, char text[33]);

/* Standard Base64 with "=" padding, NUL-terminated. `out` must hold
 * 4 * ceil(len / 3) + 1 bytes. Returns the characters written plus one;
 * 0 for a NULL pointer or a negative length. */
int Base64_Encode(char* out, const unsigned char* in, int len);

#ifdef __cplusplus
}
#endif

#endif
