// Elements through MSAA (oleacc): the object under a point, the object with
// the keyboard focus, their roles in the platform's vocabulary. The value of
// an element is never read, so a password field's text never leaves it;
// its protected state marks it secure.
#include "platform/windows/win.h"

#include <oleacc.h>
#include <wrl/client.h>

#include <cmath>

namespace platform {

// An accessible object and which of its simple children (CHILDID_SELF: the
// object itself), or the system as a whole.
struct AXUIElement {
    bool systemWide = false;
    Microsoft::WRL::ComPtr<IAccessible> object;
    LONG child = CHILDID_SELF;
};

void AXUIElementRelease::operator()(AXUIElement* element) const { delete element; }

}  // namespace platform

namespace win {

namespace {

using namespace platform;
using Microsoft::WRL::ComPtr;

VARIANT childVariant(LONG child) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = child;
    return v;
}

struct RoleName {
    long role;
    const char* name;
};

// MSAA roles as the platform's roles; anything else is AXUnknown.
constexpr RoleName roleNames[] = {
    {ROLE_SYSTEM_TEXT, "AXTextField"},
    {ROLE_SYSTEM_PUSHBUTTON, "AXButton"},
    {ROLE_SYSTEM_CHECKBUTTON, "AXCheckBox"},
    {ROLE_SYSTEM_RADIOBUTTON, "AXRadioButton"},
    {ROLE_SYSTEM_COMBOBOX, "AXComboBox"},
    {ROLE_SYSTEM_DROPLIST, "AXComboBox"},
    {ROLE_SYSTEM_LIST, "AXList"},
    {ROLE_SYSTEM_LISTITEM, "AXStaticText"},
    {ROLE_SYSTEM_STATICTEXT, "AXStaticText"},
    {ROLE_SYSTEM_WINDOW, "AXWindow"},
    {ROLE_SYSTEM_DIALOG, "AXWindow"},
    {ROLE_SYSTEM_CLIENT, "AXGroup"},
    {ROLE_SYSTEM_GROUPING, "AXGroup"},
    {ROLE_SYSTEM_PANE, "AXGroup"},
    {ROLE_SYSTEM_MENUBAR, "AXMenuBar"},
    {ROLE_SYSTEM_MENUPOPUP, "AXMenu"},
    {ROLE_SYSTEM_MENUITEM, "AXMenuItem"},
    {ROLE_SYSTEM_BUTTONMENU, "AXMenuButton"},
    {ROLE_SYSTEM_SPLITBUTTON, "AXMenuButton"},
    {ROLE_SYSTEM_LINK, "AXLink"},
    {ROLE_SYSTEM_GRAPHIC, "AXImage"},
    {ROLE_SYSTEM_SLIDER, "AXSlider"},
    {ROLE_SYSTEM_SCROLLBAR, "AXScrollBar"},
    {ROLE_SYSTEM_PROGRESSBAR, "AXProgressIndicator"},
    {ROLE_SYSTEM_SPINBUTTON, "AXIncrementor"},
    {ROLE_SYSTEM_PAGETABLIST, "AXTabGroup"},
    {ROLE_SYSTEM_PAGETAB, "AXRadioButton"},
    {ROLE_SYSTEM_TABLE, "AXTable"},
    {ROLE_SYSTEM_ROW, "AXRow"},
    {ROLE_SYSTEM_CELL, "AXCell"},
    {ROLE_SYSTEM_COLUMN, "AXColumn"},
    {ROLE_SYSTEM_OUTLINE, "AXOutline"},
    {ROLE_SYSTEM_OUTLINEITEM, "AXRow"},
    {ROLE_SYSTEM_TOOLBAR, "AXToolbar"},
    {ROLE_SYSTEM_STATUSBAR, "AXGroup"},
    {ROLE_SYSTEM_TOOLTIP, "AXHelpTag"},
    {ROLE_SYSTEM_DOCUMENT, "AXTextArea"},
    {ROLE_SYSTEM_TITLEBAR, "AXGroup"},
};

std::optional<long> roleOf(const AXUIElement& e) {
    VARIANT child = childVariant(e.child), role;
    VariantInit(&role);
    if (FAILED(e.object->get_accRole(child, &role))) return std::nullopt;
    std::optional<long> result;
    if (role.vt == VT_I4) result = role.lVal;
    VariantClear(&role);
    return result;
}

long stateOf(const AXUIElement& e) {
    VARIANT child = childVariant(e.child), state;
    VariantInit(&state);
    long result = 0;
    if (SUCCEEDED(e.object->get_accState(child, &state)) && state.vt == VT_I4) result = state.lVal;
    VariantClear(&state);
    return result;
}

// A string property (name, description) of the element, or none.
template <HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)>
std::optional<std::string> textOf(const AXUIElement& e) {
    BSTR text = nullptr;
    HRESULT hr = (e.object.Get()->*get)(childVariant(e.child), &text);
    if (hr != S_OK || !text) return std::nullopt;
    std::string result = utf8(std::wstring_view(text, SysStringLen(text)));
    SysFreeString(text);
    return result;
}

const char* roleName(std::optional<long> role) {
    if (role)
        for (const RoleName& r : roleNames)
            if (r.role == *role) return r.name;
    return "AXUnknown";
}

AXError string(std::optional<AXValue>* value, std::string s) {
    *value = AXValue{AXValue::Kind::string, std::move(s), nullptr};
    return kAXErrorSuccess;
}

AXUIElementRef element(ComPtr<IAccessible> object, LONG child) {
    auto* e = new AXUIElement;
    e->object = std::move(object);
    e->child = child;
    return AXUIElementRef(e);
}

// The element with the keyboard focus: the focused window of the
// foreground thread, as an accessible object.
AXError focusedElement(std::optional<AXValue>* value) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    HWND front = GetForegroundWindow();
    if (!front || !GetGUIThreadInfo(GetWindowThreadProcessId(front, nullptr), &info) || !info.hwndFocus)
        return kAXErrorNoValue;
    ComPtr<IAccessible> object;
    if (FAILED(AccessibleObjectFromWindow(info.hwndFocus, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(object.GetAddressOf()))) ||
        !object)
        return kAXErrorCannotComplete;
    *value = AXValue{AXValue::Kind::element, {}, element(std::move(object), CHILDID_SELF)};
    return kAXErrorSuccess;
}

}  // namespace

AXUIElementRef systemWide() {
    auto* e = new AXUIElement;
    e->systemWide = true;
    return AXUIElementRef(e);
}

AXError elementAtPosition(const AXUIElement&, float x, float y, AXUIElementRef* found) {
    comReady();
    POINT at{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))};
    ComPtr<IAccessible> object;
    VARIANT child;
    VariantInit(&child);
    if (FAILED(AccessibleObjectFromPoint(at, object.GetAddressOf(), &child)) || !object) return kAXErrorNoValue;
    LONG id = child.vt == VT_I4 ? child.lVal : CHILDID_SELF;
    VariantClear(&child);
    *found = element(std::move(object), id);
    return kAXErrorSuccess;
}

AXError attributeValue(const AXUIElement& e, const std::string& attribute, std::optional<AXValue>* value) {
    value->reset();
    comReady();
    if (e.systemWide) {
        if (attribute != "AXFocusedUIElement") return kAXErrorAttributeUnsupported;
        return focusedElement(value);
    }
    std::optional<long> role = roleOf(e);
    if (attribute == "AXRole") return string(value, roleName(role));
    if (attribute == "AXSubrole") {
        if (stateOf(e) & STATE_SYSTEM_PROTECTED) return string(value, "AXSecureTextField");
        if (role == ROLE_SYSTEM_DIALOG) return string(value, "AXDialog");
        return kAXErrorNoValue;
    }
    // An edit's MSAA name is the text of the label before it: its label,
    // not a title of its own.
    bool field = role == ROLE_SYSTEM_TEXT;
    if (attribute == "AXTitle") {
        if (field) return string(value, "");
        auto name = textOf<&IAccessible::get_accName>(e);
        return name ? string(value, *name) : kAXErrorNoValue;
    }
    if (attribute == "AXLabel") {
        auto name = field ? textOf<&IAccessible::get_accName>(e) : std::nullopt;
        return name ? string(value, *name) : kAXErrorNoValue;
    }
    if (attribute == "AXDescription") {
        auto about = textOf<&IAccessible::get_accDescription>(e);
        return string(value, about.value_or(""));
    }
    return kAXErrorAttributeUnsupported;
}

}  // namespace win
