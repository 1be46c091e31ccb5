/*
 * Decodes AT-SPI D-Bus replies into Object, Box, state masks, roles and strings. It also queues
 * the Accessible, Component and Properties calls that produce those replies into a Batch. Each
 * get* function returns the index its call got in the batch. After the batch runs, the matching
 * decoder is applied to batch.reply(index), and a decoder given a whole reply turns a null reply
 * into none. Object references with an empty bus name take the name of the application asked, and
 * the null path decodes as no object.
 */
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

// The strings borrowed with &s and &o stay valid only while array lives, so they are copied into
// each Object at once. Entries at the null path are dropped, so the result can be shorter than the
// array.
std::vector<Object> objectsIn(GVariant* array, const std::string& bus) {
    std::vector<Object> result;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar *name, *path;
    while (g_variant_iter_next(&iter, "(&s&o)", &name, &path))
        if (std::string(path) != nullPath) result.push_back({*name ? name : bus, path});
    return result;
}

std::vector<Object> objectsOf(GVariant* reply, const std::string& bus) {
    if (!reply) return {};
    // The reply is a one-element tuple; its child is a new reference and is released after
    // decoding.
    GVariant* array = g_variant_get_child_value(reply, 0);
    auto result = objectsIn(array, bus);
    g_variant_unref(array);
    return result;
}

std::optional<Object> objectOf(GVariant* reply, const std::string& bus) {
    if (!reply) return std::nullopt;
    const gchar *name, *path;
    g_variant_get(reply, "((&s&o))", &name, &path);
    if (std::string(path) == nullPath) return std::nullopt;
    return Object{*name ? name : bus, path};
}

// The state set comes as 32-bit words: the first fills bits 0–31 and the second bits 32–63. So
// words {0x4, 0x1} give the mask 0x100000004, and has(mask, state) then tests bit number state.
// Words beyond the second are ignored, and an empty list gives 0.
std::optional<uint64_t> statesOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* array = g_variant_get_child_value(reply, 0);
    gsize count = 0;
    const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &count, sizeof(guint32)));
    uint64_t mask = 0;
    if (count >= 1) mask |= words[0];
    if (count >= 2) mask |= static_cast<uint64_t>(words[1]) << 32;
    g_variant_unref(array);
    return mask;
}

// Fields are filled from the tuple in the order x, y, width, height, in whatever coordinate type
// the call asked for.
std::optional<Box> boxOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    Box b;
    g_variant_get(reply, "((iiii))", &b.x, &b.y, &b.width, &b.height);
    return b;
}

std::optional<uint32_t> roleOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply, "(u)", &role);
    return role;
}

// Unwraps the variant of a Properties.Get reply; a value of any other type also gives none, the
// same as a failed call.
std::optional<std::string> stringOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> result;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) result = g_variant_get_string(value, nullptr);
    if (value) g_variant_unref(value);
    return result;
}

// Walks the whole set even after a match, so that each targets reference taken with @ is released.
// The first LABELLED_BY relation that has a non-null target gives its first such target, and later
// relations are ignored.
std::optional<Object> labellerOf(GVariant* relations, const std::string& bus) {
    std::optional<Object> labeller;
    GVariant* set = g_variant_get_child_value(relations, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, set);
    guint32 type;
    GVariant* targets;
    while (g_variant_iter_next(&iter, "(u@a(so))", &type, &targets)) {
        if (!labeller && type == ATSPI_RELATION_LABELLED_BY) {
            auto list = objectsIn(targets, bus);
            if (!list.empty()) labeller = list[0];
        }
        g_variant_unref(targets);
    }
    g_variant_unref(set);
    return labeller;
}

std::optional<std::string> stringIn(GVariant* v) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(v, nullptr));
}

std::optional<int32_t> intIn(GVariant* v) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(v);
}

// Checks for the (so) type first, so a value of another type gives none instead of being decoded.
// The null path and an empty bus name are handled as in objectOf.
std::optional<Object> objectIn(GVariant* v, const std::string& bus) {
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const gchar *name, *path;
    g_variant_get(v, "(&s&o)", &name, &path);
    if (std::string(path) == nullPath) return std::nullopt;
    return Object{*name ? name : bus, path};
}

size_t getChildren(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetChildren", nullptr, "(a(so))");
}

size_t getState(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetState", nullptr, "(au)");
}

size_t getRole(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetRole", nullptr, "(u)");
}

// The coordinate type is the call's one argument, so an application can be asked in window or in
// screen coordinates.
size_t getExtents(Batch& batch, const Object& o, AtspiCoordType type) {
    return batch.add(o.bus, o.path, componentInterface, "GetExtents", g_variant_new("(u)", type), "((iiii))");
}

size_t getRelationSet(Batch& batch, const Object& o) {
    return batch.add(o.bus, o.path, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))");
}

// Queues a Properties.Get of interface and name on the object; stringOf decodes its (v) reply.
size_t getProperty(Batch& batch, const Object& o, const char* interface, const char* name) {
    return batch.add(o.bus, o.path, propertiesInterface, "Get", g_variant_new("(ss)", interface, name), "(v)");
}

}  // namespace platform::ax
