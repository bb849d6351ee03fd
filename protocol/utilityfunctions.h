// M-Bus field helpers, key-text wrappers of the cipher and the settings file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// ---- hex text ----
uint8_t valtohex(char c);
// Pairs of hex digits to bytes; never writes more than `capacity` bytes.
int convertStringToHex(const char* text, uint8_t* out, size_t capacity);

// ---- date and time records ----
void set_actual_date_time(uint8_t* record);
// The record for a given moment in local time; set_actual_date_time uses the PC's clock.
void set_date_time_record(uint8_t* record, time_t when);
void cnv_date_I_to_F(uint8_t* record);
void secondtime_to_data(uint32_t seconds, uint8_t* year, uint8_t* month, uint8_t* day,
                        uint8_t* hour, uint8_t* minute, uint8_t* second);

// ---- manufacturer and medium texts ----
#define MANUFACTURER_TEXT_SIZE 11
void manufacturer_code(const uint8_t* code, char* text);
#define DEV_TYPE_BUFFER_SIZE 16
const char* dev_type_id(uint8_t medium, char* buffer);

// ---- ID filter of overheard telegrams ----
bool id_passes_filter(const char* filter, const uint8_t* id);
// Longest forwarded-telegram line: header text plus two digits per data byte.
#define FORWARDED_LINE_SIZE 640
// `rssi` is already converted to dBm; returns the length written.
int format_forwarded_telegram(const uint8_t* frame, uint16_t count, int rssi, char* line, size_t size);

// ---- key-text wrappers of the cipher (keys and IVs as 32 hex digits) ----
void encrypt(const char* keyText, uint8_t* data, uint8_t length);
void decrypt(const char* keyText, uint8_t* data, uint32_t length);
void encrypt_with_IV(const char* keyText, const char* ivText, uint8_t* data, uint8_t length);
void decrypt_with_IV(const char* keyText, const char* ivText, uint8_t* data, uint32_t length);

// ---- settings file ----
#define CFG_BUFFER_SIZE 8192
#define CFG_LINE_MAX 255
// The most bytes of the file the reader reads. A cut line is read whole but
// kept as 255 characters, and the CR of a CR LF line end is not kept, so a
// file the line rules take can be some 16.5 times the buffer (thirty-odd
// lines, each as long as the room left); a larger one can only be padded
// with bytes the text never keeps, zero bytes.
#define CFG_READ_MAX (17 * CFG_BUFFER_SIZE)
// 1 when the whole file was read into `buffer`. 0 when it was not: the file
// did not open or its text would not fit (`buffer` holds "Unable to open
// file\n" or "File too big\n"), or a read failed (`buffer` empty and
// `reason`, when given, says why; it is emptied in the other cases).
int rdCfgFile(char* buffer, int size, std::string* reason = nullptr);
// Test seam: the system's read as rdCfgFile calls it; null puts it back.
typedef long (*CfgReadCall)(int fd, void* buffer, size_t size);
void cfg_set_read(CfgReadCall call);
// Whether rdCfgFile can read `text` back whole.
bool cfg_text_fits(const char* text);
// 1 when the file was replaced by `text`; 0 when it was not (the text would
// not fit the reader's buffer, or the system refused), in which case the old
// file is untouched and `reason`, when given, says why.
int wrCfgFile(const char* text, std::string* reason = nullptr);
// Service mode is on when the 14 characters from the first "@" of the
// settings text equal the marker; a later "@" is never looked at.
bool has_service_marker(const char* text, const char* marker);
