/*
 * Wraps ICU for UTF-8 and UTF-16 text: counting and cutting at grapheme clusters, lowercasing and
 * case folding, converting between the two encodings with U+FFFD put in for ill-formed input,
 * trimming blanks and repairing malformed UTF-8. The cluster functions all share one character
 * break iterator per thread. clusterEnd attaches that iterator to a UText over the caller's buffer
 * and detaches it before closing the UText. utf16KeepingSurrogates differs from utf16 by turning
 * three-byte encoded surrogates into single UTF-16 units instead of replacing them.
 */
#include "text/text.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace {

// One character break iterator per thread: creating one costs far more than
// using it.
icu::BreakIterator* characterBreaks() {
    // Built on a thread's first call. If ICU cannot create it, it stays null for that thread and
    // is never retried.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return breaks.get();
}

// Offset (in the text's own units) after the first n grapheme clusters of
// the text behind ut (its size when it has fewer). Counts all the clusters
// into *count when given. Closes ut.
size_t clusterEnd(UText* ut, size_t size, UErrorCode status, size_t n, size_t* count) {
    icu::BreakIterator* breaks = characterBreaks();
    // Here the whole size is returned and *count is left untouched, so characterCount reports 0.
    if (U_FAILURE(status) || !breaks) {
        utext_close(ut);
        return size;
    }
    breaks->setText(ut, status);
    size_t seen = 0;
    // n == 0 answers 0 without iterating. Otherwise size stays the answer when there are fewer
    // than n clusters: "ab" with n = 5 sees two breaks and returns 2.
    size_t end = n == 0 ? 0 : size;
    // Each next() gives the offset just past one more cluster, so the n-th break ends the n-th
    // cluster. When a count is wanted, the loop goes on to the end.
    for (int32_t pos = breaks->next(); pos != icu::BreakIterator::DONE; pos = breaks->next()) {
        if (++seen == n) {
            end = static_cast<size_t>(pos);
            if (!count) break;
        }
    }
    // Detach the iterator from text that is about to go away.
    breaks->setText(icu::UnicodeString());
    utext_close(ut);
    if (count) *count = seen;
    return end;
}

size_t clusterEnd(std::string_view text, size_t n, size_t* count) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    return clusterEnd(ut, text.size(), status, n, count);
}

size_t clusterEnd(std::u16string_view text, size_t n) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.data()),
                                 static_cast<int64_t>(text.size()), &status);
    return clusterEnd(ut, text.size(), status, n, nullptr);
}

}  // namespace

std::string firstCharacters(std::string_view text, size_t n) {
    // Every cluster takes at least one byte.
    if (text.size() <= n) return std::string(text);
    return std::string(text.substr(0, clusterEnd(text, n, nullptr)));
}

std::u16string firstCharacters(std::u16string_view text, size_t n) {
    // Every cluster takes at least one UTF-16 unit, so short text needs no iterator.
    if (text.size() <= n) return std::u16string(text);
    return std::u16string(text.substr(0, clusterEnd(text, n)));
}

size_t characterCount(std::string_view text) {
    size_t count = 0;
    // With n = SIZE_MAX, ++seen never reaches n, so every cluster is counted and the returned
    // offset is ignored.
    clusterEnd(text, SIZE_MAX, &count);
    return count;
}

std::string lowercase(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale gives the same result whatever the user's locale is.
    s.toLower(icu::Locale::getRoot());
    std::string result;
    s.toUTF8String(result);
    return result;
}

std::string caseFolded(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Default folding is meant for caseless comparison and can change the length; "ß" folds to
    // "ss".
    s.foldCase(U_FOLD_CASE_DEFAULT);
    std::string result;
    s.toUTF8String(result);
    return result;
}

std::u16string utf16(std::string_view text) {
    std::u16string result(text.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                         &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         &substitutions, &status);
    // On any ICU failure the result is empty rather than partial.
    result.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return result;
}

std::string utf8(std::u16string_view text) {
    std::string result(text.size() * 3, '\0');  // at most three bytes a unit
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &length,
                       reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                       0xFFFD, &substitutions, &status);
    result.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
    return result;
}

std::u16string utf16KeepingSurrogates(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t length = text.size();
    // ED A0..BF 80..BF: the three-byte form of U+D800..U+DFFF.
    auto surrogateAt = [&](size_t i) {
        // The length check comes before the two following bytes are read.
        return s[i] == 0xED && i + 2 < length && (s[i + 1] & 0xE0) == 0xA0 && (s[i + 2] & 0xC0) == 0x80;
    };
    size_t first = 0;
    while (first < length && !surrogateAt(first)) ++first;
    if (first == length) return utf16(text);
    std::u16string result;
    result.reserve(length);
    size_t from = 0;
    for (size_t i = first; i < length;) {
        if (!surrogateAt(i)) {
            ++i;
            continue;
        }
        // The runs between surrogates go through utf16, so other ill-formed bytes there still
        // become U+FFFD.
        result += utf16(text.substr(from, i - from));
        // The three bytes are decoded by hand: ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800, and
        // ED BF BF gives 0xDFFF.
        result += static_cast<char16_t>(0xD000 | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
        i += 3;
        from = i;
    }
    result += utf16(text.substr(from));
    return result;
}

std::string trimWhitespace(std::string_view text) {
    // Only tab and space separators count as blank. Newlines and other controls stay in place.
    auto blank = [](UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; };
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        // An ill-formed sequence comes back as a negative c. That is not blank, so trimming stops
        // there.
        U8_NEXT(s, next, length, c);
        if (!blank(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        // Walks back from end but never past start, so the two scans cannot cross.
        U8_PREV(s, start, prev, c);
        if (!blank(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

void sanitizeUtf8(std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // Text is nearly always well-formed, and then nothing is copied.
    size_t i = 0;
    while (i < text.size() && s[i] < 0x80) ++i;
    if (i == text.size()) return;
    int32_t length = static_cast<int32_t>(text.size());
    std::string result;
    int32_t pos = 0;
    bool changed = false;
    while (pos < length) {
        int32_t start = pos;
        UChar32 c;
        U8_NEXT(s, pos, length, c);
        // A negative c marks an ill-formed sequence, which becomes EF BF BD, the UTF-8 form of
        // U+FFFD.
        if (c < 0) {
            if (!changed) {
                result.reserve(text.size() + 16);
                // The copy starts only at the first bad sequence. Well-formed non-ASCII text is
                // scanned but never copied or swapped.
                result.assign(text, 0, static_cast<size_t>(start));
                changed = true;
            }
            result += "\xEF\xBF\xBD";
        } else if (changed) {
            result.append(text, static_cast<size_t>(start), static_cast<size_t>(pos - start));
        }
    }
    if (changed) text.swap(result);
}
