// Applications on the simulated desktop: records, the application under a
// point, and opening by bundle identifier or by name.
#include "harness.h"

namespace {

// The fixture comes from the harness; each test below sets up the simulated system with world(),
// sends a request with request() and reads back the recorded system calls with calls().
class Apps : public SimTest {};

// Builds one window-list entry with the three members app_at reads. A discarded argument leaves
// that member out entirely, so a case can tell an absent key from a key of the wrong type.
Json window(Json layer, Json bounds, Json pid) {
    Json w = Json::object();
    if (!layer.is_discarded()) w["kCGWindowLayer"] = layer;
    if (!bounds.is_discarded()) w["kCGWindowBounds"] = bounds;
    if (!pid.is_discarded()) w["kCGWindowOwnerPID"] = pid;
    return w;
}
// A discarded value marks "no member" for window() and for the request fields below; it is never
// sent itself.
const Json MISSING = Json(Json::value_t::discarded);
// Bounds as a map of four numbers, which the cases below treat as the well-formed shape.
Json rect(double x, double y, double w, double h) { return {{"X", x}, {"Y", y}, {"Width", w}, {"Height", h}}; }

// Two running applications: 101 has every field, and 202 has only a pid and a name. This lets the
// record tests show that fields the system doesn't know are left out of the reply.
const Json APPS = Json::array({
    {{"pid", 101}, {"name", "Front"}, {"bundleId", "com.example.front"}, {"path", "/Applications/Front.app"}},
    {{"pid", 202}, {"name", "Back"}},
});

TEST_F(Apps, AppAtLooksOnlyAtTheFrontmostOrdinaryWindowAtThePoint) {
    // The back window covers the whole area; each case puts one entry in front of it.
    const Json back = window(0, rect(0, 0, 1000, 1000), 202);
    // The point asked for is always 50, 50. It lies inside the back window and inside a front
    // entry's rect(10, 10, 100, 100), but outside rect(500, 500, 10, 10). A front entry that is
    // passed over leaves 202 as the answer.
    const struct {
        const char* what;
        Json front;
        Json app;  // pid of the answer, or null
    } cases[] = {
        {"ordinary window in front", window(0, rect(10, 10, 100, 100), 101), 101},
        {"panel of another layer is looked through", window(3, rect(10, 10, 100, 100), 101), 202},
        {"menu layer", window(101, rect(0, 0, 1000, 1000), 101), 202},
        {"layer missing", window(MISSING, rect(10, 10, 100, 100), 101), 202},
        {"layer a string", window("0", rect(10, 10, 100, 100), 101), 202},
        {"layer a float", window(0.0, rect(10, 10, 100, 100), 101), 202},
        {"layer a boolean", window(false, rect(10, 10, 100, 100), 101), 202},
        {"bounds missing", window(0, MISSING, 101), 202},
        {"bounds not a map", window(0, Json::array({10, 10, 100, 100}), 101), 202},
        {"bounds without a height", window(0, {{"X", 10}, {"Y", 10}, {"Width", 100}}, 101), 202},
        {"bounds with a string", window(0, {{"X", "10"}, {"Y", 10}, {"Width", 100}, {"Height", 100}}, 101), 202},
        {"pid missing", window(0, rect(10, 10, 100, 100), MISSING), 202},
        {"pid a string", window(0, rect(10, 10, 100, 100), "101"), 202},
        {"pid a float", window(0, rect(10, 10, 100, 100), 101.0), 202},
        {"pid beyond 32 bits", window(0, rect(10, 10, 100, 100), 4294967397LL), 202},
        {"pid above INT32_MAX", window(0, rect(10, 10, 100, 100), 2147483648LL), 202},
        {"pid beyond 64 bits signed", window(0, rect(10, 10, 100, 100), UINT64_MAX), 202},
        // The owner is gone: the search still ends at its window.
        {"owner not running", window(0, rect(10, 10, 100, 100), 999), nullptr},
        {"window elsewhere", window(0, rect(500, 500, 10, 10), 101), 202},
    };
    // As the cases show, an entry counts only when its layer is the integer 0, its bounds hold all
    // four members as numbers, and its pid is an integer. Pids of 2147483648 and larger are
    // refused. Any other entry is passed over without ending the search.
    for (const auto& c : cases) {
        // The world is replaced for each case, with the front entry listed first so it lies above
        // the back window.
        world({{"apps", APPS}, {"windows", Json::array({c.front, back})}});
        Json reply = request({{"id", 1}, {"op", "app_at"}, {"x", 50}, {"y", 50}});
        // A case with no app expects the reply's app to be null, not a record.
        Json app = c.app.is_null() ? Json(nullptr) : Json(c.app);
        EXPECT_EQ(reply["ok"], true) << c.what;
        // Only the pid of the reply's record is compared, so the name and other fields don't
        // matter here.
        EXPECT_EQ(reply["app"].is_null() ? Json(nullptr) : reply["app"]["pid"], app) << c.what;
    }
}

// Owner 999 is not among APPS, so the front window yields no app. The recorded calls show the
// search stops there: one window-list call, one owner lookup, and no lookup of 101 behind it.
TEST_F(Apps, AppAtAsksForTheListOnceAndTheOwnerOnce) {
    world({{"apps", APPS},
           {"windows", Json::array({window(0, rect(0, 0, 100, 100), 999), window(0, rect(0, 0, 100, 100), 101)})}});
    EXPECT_EQ(request({{"id", 1}, {"op", "app_at"}, {"x", 5}, {"y", 5}}),
              (Json{{"id", 1}, {"ok", true}, {"app", nullptr}}));
    auto list = calls("CGWindowListCopyWindowInfo");
    ASSERT_EQ(list.size(), 1u);
    // The list must be asked for with exactly these recorded options and window arguments; a
    // change to either fails here.
    EXPECT_EQ(list[0]["options"], 0x11);
    EXPECT_EQ(list[0]["window"], 0);
    auto owners = calls("runningApplicationWithProcessIdentifier");
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0]["pid"], 999);
}

// The first window covers x from 100 up to, but not including, 300, and y from 100 up to 200: the
// left and top edges count, the right and bottom ones don't. The second window lies wholly at
// negative coordinates, ending just before 0, 0.
TEST_F(Apps, AppAtEdgesAndPointDefaults) {
    const Json windows = Json::array({window(0, rect(100, 100, 200, 100), 101),
                                      window(0, rect(-500, -300, 500, 300), 202)});
    const struct {
        Json x, y;
        Json pid;
    } cases[] = {
        {100, 100, 101},          // top-left corner: inside
        {299.999, 199.999, 101},  // just short of the far edges
        {300, 150, nullptr},      // right edge: outside
        {150, 200, nullptr},      // bottom edge: outside
        {99.999, 150, nullptr},
        {-1, -1, 202},            // a display left of and above the main one
        {0, 0, nullptr},
        {MISSING, MISSING, nullptr},  // no point: 0, 0
        {"150", "150", nullptr},      // not numbers: 0, 0
        {true, true, nullptr},
    };
    for (const auto& c : cases) {
        world({{"apps", APPS}, {"windows", windows}});
        // No id is sent; only the app in the reply is checked.
        Json req = {{"op", "app_at"}};
        // A discarded coordinate is left out of the request. The cases expect that to act as 0,
        // the same as a string or a boolean, which lands on no window.
        if (!c.x.is_discarded()) req["x"] = c.x;
        if (!c.y.is_discarded()) req["y"] = c.y;
        Json reply = request(req);
        EXPECT_EQ(reply["app"].is_null() ? Json(nullptr) : reply["app"]["pid"], c.pid) << req.dump();
    }
}

// A window list of the wrong shape gives no app and no owner lookup at all, even when some of its
// entries are well formed.
TEST_F(Apps, AppAtWithAListThatIsNotAListOfMaps) {
    const Json cases[] = {
        nullptr,
        Json::object({{"kCGWindowLayer", 0}}),
        // One entry of another form spoils the whole list, even behind a good one.
        Json::array({window(0, rect(0, 0, 100, 100), 101), 7}),
        Json::array({"window", window(0, rect(0, 0, 100, 100), 101)}),
    };
    for (const auto& windows : cases) {
        world({{"apps", APPS}, {"windows", windows}});
        EXPECT_EQ(request({{"id", 2}, {"op", "app_at"}, {"x", 5}, {"y", 5}}),
                  (Json{{"id", 2}, {"ok", true}, {"app", nullptr}}))
            << windows.dump();
        EXPECT_TRUE(calls("runningApplicationWithProcessIdentifier").empty());
    }
}

// The frontmost record carries pid, name, bundleId and path only as far as the running application
// has them. A pid with no running application, or no frontmost pid at all, gives a null app.
TEST_F(Apps, FrontmostRecordHoldsOnlyWhatTheSystemKnows) {
    const struct {
        Json frontmost;
        Json app;
    } cases[] = {
        {101, {{"pid", 101}, {"name", "Front"}, {"bundleId", "com.example.front"}, {"path", "/Applications/Front.app"}}},
        {202, {{"pid", 202}, {"name", "Back"}}},
        {303, {{"pid", 303}}},
        {404, nullptr},  // no running application has that pid
        {nullptr, nullptr},
    };
    // An application known only by its pid, for the record that holds nothing but the pid.
    Json apps = APPS;
    apps.push_back({{"pid", 303}});
    for (const auto& c : cases) {
        world({{"apps", apps}, {"frontmost", c.frontmost}});
        // The extra x member does not alter the reply, which is compared whole, including the
        // string id.
        EXPECT_EQ(request({{"id", "f"}, {"op", "frontmost"}, {"x", 5}}),
                  (Json{{"id", "f"}, {"ok", true}, {"app", c.app}}))
            << c.frontmost;
    }
}

// The cases fix this order. First the bundle identifier is tried with the name as given. Then the
// trimmed name, with slashes removed and .app appended unless it already ends in .app, is tested
// in /Applications, /System/Applications, /System/Applications/Utilities, /Applications/Utilities
// and the home folder's Applications. The search stops at the first hit.
TEST_F(Apps, OpenAppByBundleIdentifierOrName) {
    // Cutting at 60 characters must keep each e and its combining accent together; a 61-character
    // name comes back as exactly these 60.
    const std::string cut60 = [] {
        std::string s;
        for (int i = 0; i < 60; ++i) s += "e\u0301";  // 60 characters of two code points each
        return s;
    }();
    const struct {
        const char* what;
        Json name;  // discarded: no member
        Json world;
        Json reply;                     // the members after id and ok
        // Left null in the long-name cases, whose file tests are not checked.
        Json tests;  // the existence tests in order; null: not checked
    } cases[] = {
        {"bundle identifier", "com.example.notes", {{"bundles", {{"com.example.notes", "/Applications/Notes.app"}}}},
         {{"path", "/Applications/Notes.app"}}, Json::array()},
        {"identifier wins over name", "Notes",
         {{"bundles", {{"Notes", "/Other/Notes by id.app"}}}, {"files", {"/Applications/Notes.app"}}},
         {{"path", "/Other/Notes by id.app"}}, Json::array()},
        {"first folder that holds it", "Notes",
         {{"files", {"/System/Applications/Notes.app", "/Users/sim/Applications/Notes.app"}}},
         {{"path", "/System/Applications/Notes.app"}},
         {"/Applications/Notes.app", "/System/Applications/Notes.app"}},
        {"with the suffix", "Notes.app", {{"files", {"/Applications/Utilities/Notes.app"}}},
         {{"path", "/Applications/Utilities/Notes.app"}},
         {"/Applications/Notes.app", "/System/Applications/Notes.app", "/System/Applications/Utilities/Notes.app",
          "/Applications/Utilities/Notes.app"}},
        {"home folder, read afresh", "Notes", {{"home", "/home/ann"}, {"files", {"/home/ann/Applications/Notes.app"}}},
         {{"path", "/home/ann/Applications/Notes.app"}},
         {"/Applications/Notes.app", "/System/Applications/Notes.app", "/System/Applications/Utilities/Notes.app",
          "/Applications/Utilities/Notes.app", "/home/ann/Applications/Notes.app"}},
        {"suffix is case-sensitive", "Notes.APP", {{"files", {"/Applications/Notes.APP"}}},
         {{"error", "No app named Notes.APP was found."}},
         {"/Applications/Notes.APP.app", "/System/Applications/Notes.APP.app",
          "/System/Applications/Utilities/Notes.APP.app", "/Applications/Utilities/Notes.APP.app",
          "/Users/sim/Applications/Notes.APP.app"}},
        {"spaces, tabs and other Zs trimmed", " \t\u3000Notes\u00a0 ", {{"files", {"/Applications/Notes.app"}}},
         {{"path", "/Applications/Notes.app"}}, {"/Applications/Notes.app"}},
        {"line breaks stay", "Notes\n", {{"files", {"/Applications/Notes.app"}}},
         {{"error", "No app named Notes\n was found."}},
         {"/Applications/Notes\n.app", "/System/Applications/Notes\n.app",
          "/System/Applications/Utilities/Notes\n.app", "/Applications/Utilities/Notes\n.app",
          "/Users/sim/Applications/Notes\n.app"}},
        {"slashes removed for the search only", "/Utilities/../Notes",
         {{"files", {"/Applications/Utilities/Notes.app", "/Applications/Utilities..Notes.app"}}},
         {{"path", "/Applications/Utilities..Notes.app"}}, {"/Applications/Utilities..Notes.app"}},
        {"slashes shown in the failure", "a/b", {}, {{"error", "No app named a/b was found."}},
         {"/Applications/ab.app", "/System/Applications/ab.app", "/System/Applications/Utilities/ab.app",
          "/Applications/Utilities/ab.app", "/Users/sim/Applications/ab.app"}},
        {"only slashes", "//", {}, {{"error", "No app named // was found."}}, Json::array()},
        {"empty", "", {}, {{"error", "No app named  was found."}}, Json::array()},
        {"missing", MISSING, {}, {{"error", "No app named  was found."}}, Json::array()},
        {"not a string", 42, {}, {{"error", "No app named  was found."}}, Json::array()},
        {"spaces only", "   ", {}, {{"error", "No app named     was found."}}, Json::array()},
        {"61 characters cut to 60, whole characters", cut60 + "e\u0301", {},
         {{"error", "No app named " + cut60 + " was found."}}, nullptr},
        {"60 characters whole", cut60, {}, {{"error", "No app named " + cut60 + " was found."}}, nullptr},
        {"the system refuses", " Notes", {{"files", {"/Applications/Notes.app"}}, {"open_errors", {"/Applications/Notes.app"}}},
         {{"error", "Could not open  Notes."}}, {"/Applications/Notes.app"}},
        {"refused, long name cut", cut60 + "x", {{"bundles", {{cut60 + "x", "/A.app"}}}, {"open_errors", {"/A.app"}}},
         {{"error", "Could not open " + cut60 + "."}}, Json::array()},
    };
    // Trimming removes spaces, tabs, U+3000 and U+00A0 from both ends but keeps a line break. An
    // empty result, a missing or non-string name, or a name of only slashes runs no file test.
    // Failure messages repeat the name as given, untrimmed, as in the spaces-only and refused
    // cases.
    for (const auto& c : cases) {
        world(c.world.is_null() ? Json::object() : c.world);
        Json req = {{"id", 9}, {"op", "open_app"}};
        if (!c.name.is_discarded()) req["name"] = c.name;
        // The expected reply is id and ok, with ok false exactly when the case expects an error,
        // followed by the case's own members.
        Json expected = {{"id", 9}, {"ok", !c.reply.contains("error")}};
        expected.update(c.reply);
        EXPECT_EQ(request(req), expected) << c.what;

        // The identifier lookup sees the name as given.
        auto ids = calls("URLForApplicationWithBundleIdentifier");
        ASSERT_EQ(ids.size(), 1u) << c.what;
        // The identifier lookup runs exactly once in every case, before any trimming. It receives
        // the raw name, or an empty string when the name is missing or not a string.
        EXPECT_EQ(ids[0]["id"], c.name.is_string() ? c.name.get<std::string>() : "") << c.what;
        if (!c.tests.is_null()) {
            Json tests = Json::array();
            // Collects the tested paths in call order.
            for (const auto& line : calls("fileExistsAtPath")) tests.push_back(line["path"].get<std::string>());
            EXPECT_EQ(tests, c.tests) << c.what;
        }
        // Opening is asked only for what was found, with its path.
        bool found = c.reply.contains("path") || c.reply.value("error", "").starts_with("Could");
        EXPECT_EQ(calls("openApplicationAtURL").size(), found ? 1u : 0u) << c.what;
    }
}

// Names people see are looked up only after both the identifier and the file lookups fail.
// Matching is against whole names, case-insensitive under full case folding, with the name trimmed
// but its slashes kept.
TEST_F(Apps, OpenAppByTheNamePeopleSeeAfterTheIdAndFileNameLookups) {
    // In precedence order: an earlier entry wins a name they share.
    const Json installed = Json::array({
        {{"path", "/Applications/Notes.app"}, {"names", {"Notes", "Notizen"}}},
        {{"path", "/Applications/Street.app"}, {"names", {"Straße"}}},
        {{"path", "/Applications/Sigma.app"}, {"names", {"ΟΔΟΣ"}}},
        {{"path", "/Applications/Slash.app"}, {"names", {"AC/DC"}}},
        {{"path", "/System/Applications/Notes.app"}, {"names", {"Notes"}}},
    });
    const struct {
        const char* what;
        const char* name;
        Json world;   // merged with the installed applications
        Json reply;   // the members after id and ok
        bool listed;  // whether the installed applications were asked for
    } cases[] = {
        {"untranslated name, the earlier entry", "NOTES", {}, {{"path", "/Applications/Notes.app"}}, true},
        {"localized name", "notizen", {}, {{"path", "/Applications/Notes.app"}}, true},
        {"full case folding", "STRASSE", {}, {{"path", "/Applications/Street.app"}}, true},
        {"final sigma", "οδος", {}, {{"path", "/Applications/Sigma.app"}}, true},
        {"spaces and tabs trimmed", " \tNotizen\u3000", {}, {{"path", "/Applications/Notes.app"}}, true},
        {"slashes kept: no path is formed", "ac/dc", {}, {{"path", "/Applications/Slash.app"}}, true},
        {"whole names only", "Note", {}, {{"error", "No app named Note was found."}}, true},
        {"the identifier wins", "Notizen", {{"bundles", {{"Notizen", "/Other/Notizen.app"}}}},
         {{"path", "/Other/Notizen.app"}}, false},
        {"the file name wins", "Notizen", {{"files", {"/Applications/Utilities/Notizen.app"}}},
         {{"path", "/Applications/Utilities/Notizen.app"}}, false},
        {"empty", "", {}, {{"error", "No app named  was found."}}, false},
        {"spaces only", "  ", {}, {{"error", "No app named    was found."}}, false},
        {"the system refuses", "notes", {{"open_errors", {"/Applications/Notes.app"}}},
         {{"error", "Could not open notes."}}, true},
    };
    for (const auto& c : cases) {
        Json w = c.world.is_null() ? Json::object() : c.world;
        // Every case's world gets the same installed list, so only the earlier lookups decide
        // whether it is asked for.
        w["installed"] = installed;
        world(w);
        Json expected = {{"id", 3}, {"ok", !c.reply.contains("error")}};
        expected.update(c.reply);
        EXPECT_EQ(request({{"id", 3}, {"op", "open_app"}, {"name", c.name}}), expected) << c.what;
        // The list is fetched once when the earlier lookups fail on a non-empty name. It is not
        // fetched at all when an identifier or file name matched, or when the trimmed name is
        // empty.
        EXPECT_EQ(calls("installedApplications").size(), c.listed ? 1u : 0u) << c.what;
        if (c.reply.contains("path")) {
            // The opening call gets the matched entry's path. NOTES matches both Notes entries,
            // and the earlier one under /Applications wins.
            EXPECT_EQ(calls("openApplicationAtURL").at(0)["path"], c.reply["path"]) << c.what;
        }
    }
}

}  // namespace
