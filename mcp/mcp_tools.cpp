/*
 * Keeps a static table of tools, each with typed arguments, and serves both halves of the MCP tool
 * protocol from it. toolList turns the table once into the tools/list array, with a JSON Schema
 * for each tool. callTool looks up the named tool, checks the given arguments against the same
 * table, runs the operation of the same name through perform, and turns the Reply into a ToolCall.
 * Malformed params, an unknown tool or a missing operation become JSON-RPC errors. Bad argument
 * values and failed operations become a CallToolResult with isError set, so the model reads the
 * message and can retry.
 */
#include "mcp/mcp_tools.h"

#include <cmath>
#include <string_view>
#include <vector>


namespace {

// One argument of a tool: its JSON type ("number", "integer", "string" or
// "keys", an array of strings), its bounds and choices, and what it means.
struct Argument {
    const char* name;
    const char* type;
    bool required;
    const char* description;
    // Bounds are used only for number and integer arguments: checkValue compares against them
    // after the type check passes, and schemaOf copies them into the schema's minimum and maximum.
    std::optional<double> minimum = std::nullopt;
    std::optional<double> maximum = std::nullopt;
    // Used only for string arguments: it becomes the schema's enum, and checkValue accepts only an
    // exact, case-sensitive match with one of its entries.
    std::vector<const char*> choices = {};
};

struct Tool {
    const char* name;  // the operation's name too
    const char* description;
    // When true, toolList adds the readOnlyHint annotation to the tool's entry; nothing else here
    // reads it.
    bool readOnly;
    std::vector<Argument> arguments;
};

// A required number with no bounds or choices; the aggregate leaves minimum, maximum and choices
// at their defaults, so x and y accept any finite or negative point.
Argument pointX(const char* what) { return {"x", "number", true, what}; }
Argument pointY(const char* what) { return {"y", "number", true, what}; }

// Built on the first call as a function-local static and kept for the life of the process, so the
// pointers from findTool and the list toolList builds from it stay valid; the order here is the
// order of tools/list.
const std::vector<Tool>& tools() {
    // Bounds follow the description by position: click's count gives 1 and 3 as minimum and
    // maximum, screenshot's display and max_width give only a minimum (0 and 1), and quality gives
    // 0 and 1.
    static const std::vector<Tool> table = {
        {"status",
         "Reports the permissions deskhand needs: accessibility (synthesising input, reading accessibility "
         "elements) and screen (capturing the screen). Returns {\"ok\":true,\"accessibility\":bool,\"screen\":bool}.",
         true,
         {}},
        {"cursor",
         "Returns the pointer position in global screen points: {\"ok\":true,\"x\":number,\"y\":number} (0, 0 when "
         "the system gives none).",
         true,
         {}},
        {"idle",
         "Returns the time since the user's last input in seconds: {\"ok\":true,\"seconds\":number}; on X11 "
         "deskhand's own input does not count, so this tells whether the person at the computer is active.",
         true,
         {}},
        {"move",
         "Moves the pointer to (x, y) without pressing anything. Returns {\"ok\":true}.",
         false,
         {pointX("where to move: global x in points"), pointY("where to move: global y in points")}},
        {"click",
         "Moves the pointer to (x, y) and clicks there: the left button unless button is \"right\" or \"middle\"; "
         "count 2 double-clicks, 3 triple-clicks. Returns {\"ok\":true} once the clicks have been posted "
         "(about 0.1 s a click).",
         false,
         {pointX("where to click: global x in points"),
          pointY("where to click: global y in points"),
          {"button", "string", false, "which button: \"left\" (default), \"right\" or \"middle\"", std::nullopt,
           std::nullopt, {"left", "right", "middle"}},
          {"count", "integer", false, "clicks in a row: 1 (default), 2 for a double click, 3 for a triple click", 1,
           3}}},
        {"drag",
         "Drags with the left button: presses at (x, y), moves in 20 steps to (x2, y2) and releases there. Returns "
         "{\"ok\":true} after the release (about 0.3 s).",
         false,
         {pointX("where the drag starts: global x in points"),
          pointY("where the drag starts: global y in points"),
          {"x2", "number", true, "where the drag ends: global x in points"},
          {"y2", "number", true, "where the drag ends: global y in points"}}},
        {"scroll",
         "Moves the pointer to (x, y) and turns the scroll wheel there, in lines. A positive dy scrolls up (the "
         "content moves down), a negative dy scrolls down; a positive dx scrolls left, a negative dx right. "
         "Returns {\"ok\":true}.",
         false,
         {pointX("where to scroll: global x in points"),
          pointY("where to scroll: global y in points"),
          {"dx", "integer", false, "lines to scroll horizontally: positive left, negative right (default 0)"},
          {"dy", "integer", false, "lines to scroll vertically: positive up, negative down (default 0)"}}},
        {"type",
         "Types text into whatever has the keyboard focus (click the field first). Any Unicode text; a line feed "
         "types Return and a tab Tab. At most 5000 characters are typed, the rest is dropped. Returns "
         "{\"ok\":true} once the text has been sent.",
         false,
         {{"text", "string", true, "the text to type"}}},
        {"key",
         "Presses one key chord, such as [\"ctrl\",\"c\"], [\"enter\"] or [\"ctrl\",\"shift\",\"t\"]: the "
         "modifiers are held while the one other key is pressed and released. Modifiers: cmd (also command, meta; "
         "the Super key on Linux), shift, alt (also option, opt), ctrl (also control), fn. Keys: a-z, 0-9, = - ] [ ' "
         "; \\ , / . and `, enter (return), tab, space, backspace (delete), esc (escape), forwarddelete, home, end, "
         "pageup, pagedown, left, right, up, down, f1-f12. A name is a key position on a US keyboard, not a "
         "character: to enter text use type. Returns {\"ok\":true}; an unknown name fails with \"Unknown key "
         "NAME\".",
         false,
         {{"keys", "keys", true, "the chord's key names, modifiers and one other key, in any order"}}},
        {"frontmost",
         "Returns the frontmost application: {\"ok\":true,\"app\":{\"pid\":integer,\"name\":string,"
         "\"bundleId\":string,\"path\":string}} (name, bundleId and path only when known), or app null.",
         true,
         {}},
        {"app_at",
         "Returns the application that owns the frontmost ordinary window at (x, y): {\"ok\":true,\"app\":{\"pid\","
         "\"name\",\"bundleId\",\"path\"}}, or app null when no window is there.",
         true,
         {pointX("global x in points"), pointY("global y in points")}},
        {"element_at",
         "Returns the accessibility element at (x, y): {\"ok\":true,\"element\":{\"role\",\"subrole\",\"title\","
         "\"description\",\"label\",\"secure\"}} with roles such as AXButton, AXTextField, AXCheckBox, AXMenuItem "
         "(texts only when the application gives them; secure is true for password fields), or element null when "
         "there is none or the permission is missing.",
         true,
         {pointX("global x in points"), pointY("global y in points")}},
        {"focused",
         "Returns the accessibility element with the keyboard focus: {\"ok\":true,\"element\":{\"role\","
         "\"subrole\",\"title\",\"description\",\"label\",\"secure\"}}, or element null when none.",
         true,
         {}},
        {"open_app",
         "Opens an application and waits until it has opened: name is an application id (on Linux a desktop "
         "entry's file name without .desktop, such as \"debian-xterm\" or \"firefox-esr\"; on macOS a bundle "
         "identifier) or the file name of an application in the application folders. Returns "
         "{\"ok\":true,\"path\":string}; fails with \"No app named NAME was found.\" or \"Could not open NAME.\".",
         false,
         {{"name", "string", true, "the application's id or file name"}}},
        {"screenshot",
         "Captures one display as a JPEG image with the pointer drawn in, scaled to at most max_width pixels wide. "
         "Returns the image and a text item {\"ok\":true,\"width\":integer,\"height\":integer,\"display\":{\"x\","
         "\"y\",\"width\",\"height\"},\"displays\":integer}: the image's size in pixels, the captured display's "
         "frame in global points and how many displays there are. Image pixel (px, py) is at global point "
         "(display.x + px * display.width / width, display.y + py * display.height / height).",
         true,
         {{"display", "integer", false,
           "which display: 0 (default) is the main display, then the others from left to right; past the end "
           "means the last",
           0},
          {"max_width", "integer", false, "largest image width in pixels (default 1568)", 1},
          {"exclude_pid", "integer", false, "process id of an application whose windows are left out of the image"},
          {"quality", "number", false, "JPEG quality from 0 (smallest file) to 1 (best image), default 0.7", 0, 1}}},
    };
    return table;
}

// A linear, exact-name scan; it returns null for an unknown name, which callTool reports as a
// -32602 error.
const Tool* findTool(std::string_view name) {
    for (const Tool& tool : tools())
        if (name == tool.name) return &tool;
    return nullptr;
}

// For click this yields number properties x and y, a string button with enum left, right, middle,
// an integer count with minimum 1 and maximum 3, and required [x, y]; additionalProperties false
// matches checkArguments, which refuses any undeclared name.
Json schemaOf(const Tool& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const Argument& argument : tool.arguments) {
        Json property;
        // "keys" is not a JSON Schema type, so it is published as a non-empty array of strings,
        // the same rule checkValue enforces.
        if (std::string_view(argument.type) == "keys") {
            property = {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 1}};
        } else {
            property = {{"type", argument.type}};
        }
        property["description"] = argument.description;
        if (argument.minimum) property["minimum"] = *argument.minimum;
        if (argument.maximum) property["maximum"] = *argument.maximum;
        if (!argument.choices.empty()) property["enum"] = argument.choices;
        properties[argument.name] = std::move(property);
        if (argument.required) required.push_back(argument.name);
    }
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    // A tool with no required argument gets no required member rather than an empty array.
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

// What is wrong with one argument's value, or none.
std::optional<std::string> checkValue(const Argument& argument, const Json& value) {
    std::string_view type = argument.type;
    if (type == "keys") {
        // The checks run in order (array, non-empty, all strings), and the first one failing is
        // the one reported; key names themselves are not checked here.
        if (!value.is_array()) return "must be an array of key names";
        if (value.empty()) return "must name at least one key";
        for (const Json& item : value)
            if (!item.is_string()) return "must hold only strings";
        return std::nullopt;
    }
    if (type == "string") {
        if (!value.is_string()) return "must be a string";
        // A string with no choices accepts any string, the empty one included.
        if (argument.choices.empty()) return std::nullopt;
        for (const char* choice : argument.choices)
            if (value.get_ref<const std::string&>() == choice) return std::nullopt;
        std::string list;
        // For button "up" this builds the message: must be one of "left", "right", "middle".
        for (const char* choice : argument.choices) list += (list.empty() ? "\"" : ", \"") + std::string(choice) + "\"";
        return "must be one of " + list;
    }
    // JSON Schema counts 2.0 as an integer; true and false are not numbers.
    if (!value.is_number()) return type == "integer" ? "must be an integer" : "must be a number";
    // Integers and floats alike are read as a double, so the integer check can look at the
    // fraction: 2.0 passes as an integer, 2.5 fails.
    double number = value.get<double>();
    if (type == "integer" && value.is_number_float() && number != std::floor(number)) return "must be an integer";
    // A bound is printed as a JSON number, so the message names the same value the schema
    // publishes.
    auto text = [](double bound) { return Json(bound).dump(); };
    if (argument.minimum && number < *argument.minimum) return "must be at least " + text(*argument.minimum);
    if (argument.maximum && number > *argument.maximum) return "must be at most " + text(*argument.maximum);
    return std::nullopt;
}

// What is wrong with a call's arguments, or none.
std::optional<std::string> checkArguments(const Tool& tool, const Json& arguments) {
    // First every given name must be declared and its value valid, stopping at the first problem;
    // only then are missing required arguments looked for. A call with both an unknown and a
    // missing argument therefore reports the unknown one.
    for (const auto& [name, value] : arguments.items()) {
        const Argument* argument = nullptr;
        for (const Argument& candidate : tool.arguments)
            if (name == candidate.name) argument = &candidate;
        if (!argument) return "unexpected argument \"" + name + "\"";
        if (auto problem = checkValue(*argument, value)) return name + " " + *problem;
    }
    for (const Argument& argument : tool.arguments)
        if (argument.required && !arguments.contains(argument.name))
            return std::string(argument.name) + " is required";
    return std::nullopt;
}

// The fields are, in order, errorCode, errorMessage, result and image; a set errorCode makes
// respondTool send a JSON-RPC error instead of a result.
ToolCall protocolError(int code, std::string message) { return {code, std::move(message), {}, {}}; }

// No errorCode, so this goes out as an ordinary result: one text item holding the message, with
// isError true.
ToolCall toolError(std::string text) {
    return {std::nullopt, {}, {{"content", {{{"type", "text"}, {"text", std::move(text)}}}}, {"isError", true}}, {}};
}

// The tool's result from the operation's reply: its text (and structured
// content) is the reply as a JSON-lines host would see it, without the
// request's id; a screenshot's JPEG leaves the reply to become the image.
ToolCall resultOf(Reply&& answer) {
    // A failed operation passes its error text to the model unchanged.
    if (!answer.ok) return toolError(std::move(answer.error));
    // A reply with a non-finite number has no JSON text.
    if (!encodable(answer.result)) return toolError("The result could not be encoded as JSON.");
    Json reply = std::move(answer.result);
    reply.erase("id");
    // A reply without ok counts as a success; one whose ok is anything but true (false, or not a
    // boolean) fails, with its error string when it has one, else "failed".
    if (!reply.contains("ok")) reply["ok"] = true;
    if (reply.value("ok", false) != true) {
        auto error = reply.find("error");
        return toolError(error != reply.end() && error->is_string() ? error->get<std::string>() : "failed");
    }
    std::string image;
    // Only a string jpeg is moved out; the rest of the reply stays in both the text item and
    // structuredContent, and respondTool writes the image as the first content item ahead of that
    // text.
    if (auto jpeg = reply.find("jpeg"); jpeg != reply.end() && jpeg->is_string()) {
        image = std::move(jpeg->get_ref<std::string&>());
        reply.erase(jpeg);
    }
    // The replace handler turns invalid UTF-8 into replacement characters rather than throwing, so
    // a reply with bad bytes still yields text.
    std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    Json result = {{"content", {{{"type", "text"}, {"text", std::move(text)}}}}, {"structuredContent", std::move(reply)}};
    return {std::nullopt, {}, std::move(result), std::move(image)};
}

}  // namespace

// Built once, on the first call, from tools(); each entry has a name, a description and an
// inputSchema, and annotations only for read-only tools.
const Json& toolList() {
    static const Json list = [] {
        Json list = Json::array();
        for (const Tool& tool : tools()) {
            Json entry = {{"name", tool.name}, {"description", tool.description}, {"inputSchema", schemaOf(tool)}};
            if (tool.readOnly) entry["annotations"] = {{"readOnlyHint", true}};
            list.push_back(std::move(entry));
        }
        return list;
    }();
    return list;
}

// Checks run in a fixed order: a string name, a known tool, object arguments, valid argument
// values, and an operation of the same name. Only the last step runs anything.
ToolCall callTool(Agent& agent, const Json& params) {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string())
        return protocolError(-32602, "Invalid params: tools/call needs the tool's name");
    const Tool* tool = findTool(name->get_ref<const std::string&>());
    if (!tool) return protocolError(-32602, "Unknown tool: " + name->get<std::string>());
    auto arguments = params.find("arguments");
    static const Json none = Json::object();
    // Absent or null arguments count as an empty object, so tools without arguments may leave them
    // out; a tool that does need some then fails with "x is required".
    const Json& given = arguments == params.end() || arguments->is_null() ? none : *arguments;
    if (!given.is_object()) return protocolError(-32602, "Invalid params: arguments must be an object");
    // Like the SDK's servers: a model can read and correct a bad argument.
    if (auto problem = checkArguments(*tool, given))
        return toolError("Input validation error: Invalid arguments for tool " + std::string(tool->name) + ": " +
                         *problem);

    const Operation* operation = findOperation(tool->name);
    // A tool whose name has no entry in the operation table gets -32603 and runs nothing.
    if (!operation) return protocolError(-32603, "Internal error");
    return resultOf(perform(agent, *operation, given));
}
