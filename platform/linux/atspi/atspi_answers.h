// The answers of one element lookup, by object and question, for a point in
// one coordinate space. A question is put once: it is issued at once and
// waited for with the others put since the last wait, so a round trip can
// carry questions asked ahead. Every answer comes from the application
// during this lookup; nothing outlives it.
#pragma once

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/atspi/atspi_batch.h"
#include "platform/linux/atspi/atspi_bus.h"

namespace platform::ax {

struct Session;

// What the element search asks about an object. The accessible's own
// properties (name, description, parent, child count) come in one call where
// the application answers GetAll, else one call each.
enum class Ask { hit, role, children, extents, state, relations, name, description, parent, childCount, all };

class Answers {
public:
    Answers(Session& session, int px, int py, AtspiCoordType type) : session_(session), px_(px), py_(py), type_(type) {}
    ~Answers();
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    bool about(int px, int py, AtspiCoordType type) const { return px == px_ && py == py_ && type == type_; }
    int px() const { return px_; }
    int py() const { return py_; }
    // The way earlier lookups foresaw, when one was asked ahead.
    std::vector<Object> foreseen;

    // Puts the question unless it was put before; true when it is new.
    bool ask(const Object& o, Ask q);
    // What a record needs besides the role.
    void askRecord(const Object& o);
    bool asked(const Object& o, Ask q) const;

    // Waits for the questions put since the last wait; false when the budget
    // ran out.
    bool run();
    // The answer, or null when the question failed or was not put and waited
    // for.
    GVariant* reply(const Object& o, Ask q) const;
    // A property's value, or null.
    GVariant* value(const Object& o, Ask q);
    // Each object with an answer to the question, with the answer.
    template <typename F>
    void eachAnswer(Ask q, F f) const {
        for (const auto& [key, at] : index_)
            if (std::get<2>(key) == q && at.first < batches_.size())
                if (GVariant* r = batches_[at.first]->reply(at.second)) f(Object{std::get<0>(key), std::get<1>(key)}, r);
    }

private:
    using Key = std::tuple<std::string, std::string, Ask>;
    Session& session_;
    int px_, py_;
    AtspiCoordType type_;
    std::vector<std::unique_ptr<Batch>> batches_;  // waited for
    std::unique_ptr<Batch> pending_;               // issued, not yet waited for: batches_.size()
    std::map<Key, std::pair<size_t, size_t>> index_;
    std::set<Key> wanted_;  // properties asked for
    std::vector<GVariant*> values_;
};

}  // namespace platform::ax
