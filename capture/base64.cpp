/*
 * Encodes bytes as padded Base64. Each whole three-byte group becomes four characters, then a one-
 * or two-byte tail is written over the '=' fill.
 */
#include "capture/base64.h"

std::string base64(const uint8_t* bytes, size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Rounds up to whole quads. For example, 4 bytes give (6/3)*4 = 8 characters, and the 1-byte
    // tail writes two of them, leaving "==".
    std::string text((size + 2) / 3 * 4, '=');
    char* o = text.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3, o += 4) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    if (size - i == 1) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
    } else if (size - i == 2) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8;
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
    }
    return text;
}
