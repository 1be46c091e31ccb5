/*
 * Records questions about accessibility objects, keyed by bus name, object path and question. Each
 * question goes out at once as a D-Bus call in a pending Batch, and its place is remembered. run
 * moves that batch into the waited-for list and waits for it, so reply finds an answer only after
 * the run that carried its question. Where the toolkit supports GetAll, property questions share
 * one GetAll call per object. value then reads the property from that map, or unwraps a single Get
 * reply, and the destructor releases every value it returned.
 */
#include "platform/linux/atspi/atspi_answers.h"

#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

namespace {

bool isProperty(Ask q) { return q == Ask::name || q == Ask::description || q == Ask::parent || q == Ask::childCount; }

const char* propertyName(Ask q) {
    switch (q) {
    case Ask::name: return "Name";
    case Ask::description: return "Description";
    case Ask::parent: return "Parent";
    default: return "ChildCount";
    }
}

}  // namespace

Answers::~Answers() {
    for (GVariant* v : values_) g_variant_unref(v);
}

bool Answers::ask(const Object& o, Ask q) {
    if (isProperty(q)) {
        wanted_.insert(std::make_tuple(o.bus, o.path, q));
        // The property becomes one Ask::all call for the object, while wanted_ still records the
        // property for asked. The recursive call's own index_ check keeps GetAll from being issued
        // twice.
        if (session_.applications.toolkitOf(o.bus).getAll) return ask(o, Ask::all);
    }
    auto key = std::make_tuple(o.bus, o.path, q);
    if (index_.count(key)) return false;
    if (!pending_) pending_ = std::make_unique<Batch>(session_.bus, session_.quiet);
    Batch& b = *pending_;
    size_t i = 0;
    switch (q) {
    case Ask::hit:
        i = b.add(o.bus, o.path, componentInterface, "GetAccessibleAtPoint", g_variant_new("(iiu)", px_, py_, type_),
                  "((so))");
        break;
    case Ask::role: i = getRole(b, o); break;
    case Ask::children: i = getChildren(b, o); break;
    case Ask::extents: i = getExtents(b, o, type_); break;
    case Ask::state: i = getState(b, o); break;
    case Ask::relations: i = getRelationSet(b, o); break;
    case Ask::all:
        i = b.add(o.bus, o.path, propertiesInterface, "GetAll", g_variant_new("(s)", accessibleInterface), "(a{sv})");
        break;
    default: i = getProperty(b, o, accessibleInterface, propertyName(q)); break;
    }
    // batches_.size() is the index pending_ will take when run moves it. For example, with two
    // batches already run, this question's reply is at batches_[2] after the next run.
    index_[key] = {batches_.size(), i};
    return true;
}

void Answers::askRecord(const Object& o) {
    for (Ask q : {Ask::role, Ask::state, Ask::name, Ask::description, Ask::relations}) ask(o, q);
}

bool Answers::asked(const Object& o, Ask q) const {
    // Properties redirected to GetAll have no index_ entry of their own, so wanted_ answers for
    // them.
    if (isProperty(q)) return wanted_.count(std::make_tuple(o.bus, o.path, q)) != 0;
    return index_.count(std::make_tuple(o.bus, o.path, q)) != 0;
}

bool Answers::run() {
    if (!pending_) return !session_.bus.spent();
    batches_.push_back(std::move(pending_));
    return batches_.back()->run();
}

GVariant* Answers::reply(const Object& o, Ask q) const {
    auto it = index_.find(std::make_tuple(o.bus, o.path, q));
    // Before the run that carries the question, its batch index equals batches_.size(), so this
    // returns null instead of reaching into pending_.
    if (it == index_.end() || it->second.first >= batches_.size()) return nullptr;
    return batches_[it->second.first]->reply(it->second.second);
}

GVariant* Answers::value(const Object& o, Ask q) {
    if (GVariant* all = reply(o, Ask::all)) {
        // A GetAll reply is (a{sv}), so child 0 is the property dictionary; a single Get reply is
        // (v) instead.
        GVariant* map = g_variant_get_child_value(all, 0);
        GVariant* v = g_variant_lookup_value(map, propertyName(q), nullptr);
        g_variant_unref(map);
        if (v) values_.push_back(v);
        return v;
    }
    GVariant* one = reply(o, q);
    if (!one) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(one, "(v)", &v);
    if (v) values_.push_back(v);
    return v;
}

}  // namespace platform::ax
