// Keyboard chords and text: key posts one key with modifier
// flags; typeText sends text as the Unicode strings of keyboard events.
#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "input/input.h"
#include "text/text.h"

using namespace platform;

namespace {

constexpr size_t chunkUnits = 16;
constexpr size_t textLimit = 5000;  // characters a type request types
constexpr size_t nameLimit = 20;    // characters of a name in "Unknown key …"

const char* const needsKey = "A chord needs one non-modifier key.";

void pause(uint32_t ms) { platform::usleep(ms * 1000); }

// The name lowercased and in canonical composition: names that are
// canonically equivalent to a table name match it, as under the string
// equality of the platform the agent was designed on (U+037E is ";").
std::string lookupForm(const std::string& name) {
    std::string lower = lowercase(name);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return lower;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(lower);
    icu::UnicodeString composed = nfc->normalize(s, status);
    if (U_FAILURE(status)) return lower;
    std::string result;
    composed.toUTF8String(result);
    return result;
}

bool highSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Creates a keyboard event, sets its flags or Unicode string when given,
// and posts it; skipped when the platform gives no event.
void keyboard(const Input& input, uint16_t code, bool down, std::optional<uint64_t> flags,
              std::u16string_view units = {}, bool withUnits = false) {
    CGEventRef event = CGEventCreateKeyboardEvent(input.source.get(), code, down);
    if (!event) return;
    if (flags) CGEventSetFlags(*event, *flags);
    if (withUnits) CGEventKeyboardSetUnicodeString(*event, units.data(), units.size());
    post(event.get());
}

}  // namespace

std::optional<std::string> key(const Input& input, const std::vector<std::string>& keys) {
    if (keys.empty()) return needsKey;
    uint64_t flags = 0;
    std::optional<uint16_t> code;
    for (const std::string& name : keys) {
        std::string form = lookupForm(name);
        if (uint64_t mask = modifierMask(form)) {
            flags |= mask;
            continue;
        }
        auto it = input.keycodes.find(form);
        if (it == input.keycodes.end()) return "Unknown key " + firstCharacters(name, nameLimit);
        code = it->second;
    }
    if (!code) return needsKey;
    InputSequence sequence;
    keyboard(input, *code, true, flags);
    pause(15);
    keyboard(input, *code, false, flags);
    return std::nullopt;
}

std::vector<std::u16string_view> textChunks(std::u16string_view units) {
    std::vector<std::u16string_view> chunks;
    size_t start = 0;
    while (start < units.size()) {
        size_t length = std::min(chunkUnits, units.size() - start);
        // NOTE: never split a surrogate pair; the receiver would see two
        // broken halves. A lone surrogate still goes as it stands.
        size_t end = start + length;
        if (length == chunkUnits && end < units.size() && highSurrogate(units[end - 1]) &&
            lowSurrogate(units[end]))
            --length;
        chunks.push_back(units.substr(start, length));
        start += length;
    }
    return chunks;
}

void typeText(const Input& input, std::u16string_view units) {
    InputSequence sequence;
    for (std::u16string_view chunk : textChunks(units)) {
        keyboard(input, 0, true, std::nullopt, chunk, true);
        keyboard(input, 0, false, std::nullopt, chunk, true);
        pause(12);
    }
}

std::optional<std::string> untypableText(std::u16string_view units) {
    std::optional<uint32_t> c = untypableCharacter(units);
    if (!c) return std::nullopt;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(*c));
    icu::UnicodeString character{UChar32(*c)};
    std::string shown;
    character.toUTF8String(shown);
    return std::string("cannot type ") + code + " '" + shown + "': the keyboard layout has no key for it";
}

Reply typeOp(const Input& input, const Json& request) {
    const Json* text = member(request, "text");
    if (text && text->is_string()) {
        std::u16string units = firstCharacters(utf16KeepingSurrogates(text->get_ref<const std::string&>()), textLimit);
        if (auto failure = untypableText(units)) return fail(*failure);
        typeText(input, units);
    }
    return ok();
}

Reply keyOp(const Input& input, const Json& request) {
    std::vector<std::string> keys;
    const Json* list = member(request, "keys");
    if (list && list->is_array()) {
        for (const Json& name : *list) {
            if (!name.is_string()) {
                keys.clear();
                break;
            }
            keys.push_back(name.get<std::string>());
        }
    }
    if (auto failure = key(input, keys)) return fail(*failure);
    return ok();
}
