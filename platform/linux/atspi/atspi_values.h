// The AT-SPI protocol's values: the GVariant replies decoded, and the calls
// the lookups make, built into a batch.
#pragma once

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi/atspi_batch.h"
#include "platform/linux/atspi/atspi_bus.h"

namespace platform::ax {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* componentInterface = "org.a11y.atspi.Component";
constexpr const char* collectionInterface = "org.a11y.atspi.Collection";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* nullPath = "/org/a11y/atspi/null";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* registryName = "org.a11y.atspi.Registry";

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Replies. Objects of the asking application may come with an empty bus
// name: `bus` stands for it. A failed call (null) decodes as none.

// The (so) references in an a(so) array.
std::vector<Object> objectsIn(GVariant* array, const std::string& bus);
// The objects of an (a(so)) reply.
std::vector<Object> objectsOf(GVariant* reply, const std::string& bus);
// The (so) of a ((so)) reply, or none for the null object.
std::optional<Object> objectOf(GVariant* reply, const std::string& bus);
// The state set of an (au) reply as a 64-bit mask.
std::optional<uint64_t> statesOf(GVariant* reply);
inline bool has(uint64_t states, AtspiStateType state) { return (states >> state) & 1; }
// The extents of a ((iiii)) reply.
std::optional<Box> boxOf(GVariant* reply);
// The role of a (u) reply.
std::optional<uint32_t> roleOf(GVariant* reply);
// The string in a (v) property reply.
std::optional<std::string> stringOf(GVariant* reply);
// The first element a relation set (an (a(ua(so))) reply) says its owner is
// labelled by.
std::optional<Object> labellerOf(GVariant* relations, const std::string& bus);

// Property values: a string, an integer or an object reference, or none when
// the value is of another type.
std::optional<std::string> stringIn(GVariant* v);
std::optional<int32_t> intIn(GVariant* v);
std::optional<Object> objectIn(GVariant* v, const std::string& bus);

// Calls, each added to the batch; its index there.
size_t getChildren(Batch& batch, const Object& o);
size_t getState(Batch& batch, const Object& o);
size_t getRole(Batch& batch, const Object& o);
size_t getExtents(Batch& batch, const Object& o, AtspiCoordType type);
size_t getRelationSet(Batch& batch, const Object& o);
size_t getProperty(Batch& batch, const Object& o, const char* interface, const char* name);

}  // namespace platform::ax
