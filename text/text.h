// Text helpers on ICU. Every length limit counts user-perceived characters
// (extended grapheme clusters), never bytes or UTF-16 units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The first n grapheme clusters of a UTF-8 string; the whole string if shorter.
std::string firstCharacters(std::string_view text, size_t n);
// The same for UTF-16 units; a lone surrogate counts as one character.
std::u16string firstCharacters(std::u16string_view text, size_t n);
// The number of grapheme clusters.
size_t characterCount(std::string_view text);
// The Unicode default (full) lowercase mapping.
std::string lowercase(std::string_view text);
// The Unicode default (full) case folding: equal for texts that differ only
// in case ("STRASSE" and "straße").
std::string caseFolded(std::string_view text);
// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::u16string utf16(std::string_view text);
std::string utf8(std::u16string_view text);
// UTF-8 to UTF-16 where a surrogate's three-byte form (WTF-8) gives the lone
// unit: the request reader keeps typed text's lone surrogates that way.
std::u16string utf16KeepingSurrogates(std::string_view text);
// Without the space separators (Zs) and horizontal tabs at either end.
std::string trimWhitespace(std::string_view text);
// Replaces every ill-formed UTF-8 sequence by U+FFFD (maximal subparts).
void sanitizeUtf8(std::string& text);
