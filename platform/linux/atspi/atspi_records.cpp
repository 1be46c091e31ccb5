/*
 * Reads an element's record: its role, states, name, description and relation set, plus the name
 * of its labeller when a relation names one. askRecord queues the five calls in a batch;
 * takeRecord builds a Record from their replies, taken either from a Batch or from a lookup's
 * Answers. readRecord runs its own batch, and withRecord pairs the result with the object. Any
 * missing reply, failed run or unreadable label makes the whole record none.
 */
#include "platform/linux/atspi/atspi_records.h"

#include "platform/linux/atspi/atspi_roles.h"
#include "platform/linux/atspi/atspi_session.h"
#include "platform/linux/atspi/atspi_values.h"

namespace platform::ax {

// Returns the batch's indices of the five calls, which takeRecord reads back once the batch has
// run.
RecordCalls askRecord(Batch& batch, const Object& o) {
    return {getRole(batch, o), getState(batch, o), getProperty(batch, o, accessibleInterface, "Name"),
            getProperty(batch, o, accessibleInterface, "Description"), getRelationSet(batch, o)};
}

namespace {

// The record from the replies of its calls (and the name of the element that
// labels it, asked now unless the answers hold it).
std::optional<Record> takeRecord(Session& s, GVariant* roleReply, GVariant* stateReply,
                                 std::optional<std::string> title, std::optional<std::string> about,
                                 GVariant* relationsReply, const Object& o, Answers* answers = nullptr) {
    auto roleNumber = roleOf(roleReply);
    auto states = statesOf(stateReply);
    // All five parts are required, so a missing description is as fatal as a missing role.
    if (!roleNumber || !states || !title || !about || !relationsReply) return std::nullopt;
    // The application's toolkit is learned from its root first, because the text cases below
    // depend on its traits.
    if (!s.applications.toolkitOf(o.bus).known) s.applications.learn({{o.bus, rootPath}}, true, s.bus, s.quiet);

    RoleName names = roleName(static_cast<AtspiRole>(*roleNumber));
    // For example, a text object without SINGLE_LINE or MULTI_LINE becomes AXTextField when its
    // toolkit marks only multi-line text; if MULTI_LINE is set, it keeps roleName's mapping.
    if (*roleNumber == ATSPI_ROLE_TEXT) {
        // Text is one line when the toolkit says so, or when it marks only
        // the multi-line ones and this one isn't.
        bool oneLine = has(*states, ATSPI_STATE_SINGLE_LINE) ||
                       (s.applications.toolkitOf(o.bus).onlyMultiLineMarked && !has(*states, ATSPI_STATE_MULTI_LINE));
        if (oneLine) names = {"AXTextField", nullptr};
    } else if (*roleNumber == ATSPI_ROLE_ENTRY && has(*states, ATSPI_STATE_MULTI_LINE)) {
        // Browsers give a text area the entry role, marked multi-line.
        names = {"AXTextArea", nullptr};
    }
    Record record{names.role, names.subrole ? std::optional<std::string>(names.subrole) : std::nullopt,
                  std::move(*title), std::move(*about), std::nullopt};

    if (auto labeller = labellerOf(relationsReply, o.bus)) {
        // If the lookup's answers already hold the labeller's name, one run fetches it with
        // whatever else is pending; otherwise a second batch costs another round trip.
        if (answers && answers->asked(*labeller, Ask::name)) {
            if (!answers->run()) return std::nullopt;
            record.label = stringIn(answers->value(*labeller, Ask::name));
        } else {
            Batch second(s.bus, s.quiet);
            size_t labelName = getProperty(second, *labeller, accessibleInterface, "Name");
            if (!second.run()) return std::nullopt;
            record.label = stringOf(second.reply(labelName));
        }
        // A labeller whose name can't be read voids the whole record instead of leaving the label
        // empty.
        if (!record.label) return std::nullopt;
    }
    return record;
}

}  // namespace

std::optional<Record> takeRecord(Session& s, const Batch& batch, const RecordCalls& calls, const Object& o) {
    return takeRecord(s, batch.reply(calls.role), batch.reply(calls.state), stringOf(batch.reply(calls.name)),
                      stringOf(batch.reply(calls.description)), batch.reply(calls.relations), o);
}

std::optional<Record> takeRecord(Session& s, Answers& answers, const Object& o) {
    answers.askRecord(o);
    if (!answers.run()) return std::nullopt;
    auto title = stringIn(answers.value(o, Ask::name));
    auto about = stringIn(answers.value(o, Ask::description));
    if (!title || !about) return std::nullopt;
    // Passing the answers lets a labeller name asked ahead be used without a second batch.
    return takeRecord(s, answers.reply(o, Ask::role), answers.reply(o, Ask::state), *title, *about,
                      answers.reply(o, Ask::relations), o, &answers);
}

// One round trip for the record, and one more only when it has a labeller.
std::optional<Record> readRecord(Session& s, const Object& o) {
    Batch batch(s.bus, s.quiet);
    RecordCalls calls = askRecord(batch, o);
    if (!batch.run()) return std::nullopt;
    return takeRecord(s, batch, calls, o);
}

std::optional<Found> withRecord(Session& s, const Object& o) {
    auto record = readRecord(s, o);
    if (!record) return std::nullopt;
    return Found{o, std::move(*record)};
}

}  // namespace platform::ax
