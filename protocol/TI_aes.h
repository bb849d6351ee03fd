// AES-128 (FIPS-197) with a CBC layer whose chaining block is process-wide.
#pragma once
#include <cstdint>

#define AES_BLOCK_SIZE 16
#define AES_KEY_SCHEDULE_SIZE 176

extern const uint8_t TI_sbox[256];
extern const uint8_t TI_rsbox[256];
extern const uint8_t TI_Rcon[11];

void TI_aes_expand_key(const uint8_t* key, uint8_t* schedule);
uint8_t galois_mul2(uint8_t value);
void TI_aes_encr(uint8_t* block, const uint8_t* schedule);
void TI_aes_decr(uint8_t* block, const uint8_t* schedule);
void TI_aes_setIV(const uint8_t* iv);
// The chaining block as it stands (for callers that continue a chain, and for tests).
const uint8_t* TI_aes_getIV();
void TI_aes_encrypt(uint8_t* data, uint8_t length, const uint8_t* schedule);
void TI_aes_encrypt_0IV(uint8_t* data, uint8_t length, const uint8_t* schedule);
void TI_aes_decrypt(uint8_t* data, uint32_t length, const uint8_t* schedule);
void TI_aes_decrypt_0IV(uint8_t* data, uint32_t length, const uint8_t* schedule);
