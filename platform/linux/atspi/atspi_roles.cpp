/*
 * Translates AT-SPI roles into a role name and an optional subrole name from the AX vocabulary. It
 * also tells which roles are single controls whose inner children are not what a hit test should
 * report. roleName folds many AT-SPI roles onto one AX role and uses the subrole to keep
 * distinctions such as window against dialog. Any role not listed becomes AXUnknown with no
 * subrole. Both functions are plain switches with no state, so they may be called in any order.
 */
#include "platform/linux/atspi/atspi_roles.h"

namespace platform::ax {

// The names returned are string literals with static lifetime, so callers may keep the pointers.
// The subrole is null when the role alone says enough.
RoleName roleName(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON: return {"AXButton", nullptr};
    // A toggle button reads as a check box, and its AXToggle subrole keeps it apart from
    // ATSPI_ROLE_CHECK_BOX, which gets no subrole.
    case ATSPI_ROLE_TOGGLE_BUTTON: return {"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_CHECK_BOX: return {"AXCheckBox", nullptr};
    case ATSPI_ROLE_RADIO_BUTTON: return {"AXRadioButton", nullptr};
    case ATSPI_ROLE_COMBO_BOX: return {"AXComboBox", nullptr};
    case ATSPI_ROLE_ENTRY: return {"AXTextField", nullptr};
    // Password fields share AXTextField with plain entries; only the AXSecureTextField subrole
    // tells them apart.
    case ATSPI_ROLE_PASSWORD_TEXT: return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_SPIN_BUTTON: return {"AXIncrementor", nullptr};
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT: return {"AXTextArea", nullptr};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION: return {"AXStaticText", nullptr};
    case ATSPI_ROLE_LINK: return {"AXLink", nullptr};
    case ATSPI_ROLE_HEADING: return {"AXHeading", nullptr};
    case ATSPI_ROLE_MENU: return {"AXMenu", nullptr};
    case ATSPI_ROLE_MENU_BAR: return {"AXMenuBar", nullptr};
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return {"AXMenuItem", nullptr};
    case ATSPI_ROLE_FRAME:
    // Frames and windows get AXStandardWindow, while dialogs, alerts and the choosers below share
    // AXWindow with the subrole AXDialog, so callers must read the subrole to tell them apart.
    case ATSPI_ROLE_WINDOW: return {"AXWindow", "AXStandardWindow"};
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return {"AXWindow", "AXDialog"};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return {"AXList", nullptr};
    // List items map to AXStaticText rather than to a row, unlike the tree items below.
    case ATSPI_ROLE_LIST_ITEM: return {"AXStaticText", nullptr};
    case ATSPI_ROLE_TABLE: return {"AXTable", nullptr};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE: return {"AXOutline", nullptr};
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM: return {"AXRow", nullptr};
    case ATSPI_ROLE_TABLE_CELL: return {"AXCell", nullptr};
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    // Headers collapse onto AXCell just like ordinary cells, so nothing in the result marks them
    // as headers.
    case ATSPI_ROLE_TABLE_ROW_HEADER: return {"AXCell", nullptr};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_IMAGE_MAP: return {"AXImage", nullptr};
    case ATSPI_ROLE_SLIDER: return {"AXSlider", nullptr};
    case ATSPI_ROLE_SCROLL_BAR: return {"AXScrollBar", nullptr};
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT: return {"AXScrollArea", nullptr};
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR: return {"AXProgressIndicator", nullptr};
    // A tab is an AXRadioButton with the subrole AXTabButton, unlike ATSPI_ROLE_RADIO_BUTTON,
    // which has no subrole.
    case ATSPI_ROLE_PAGE_TAB: return {"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_PAGE_TAB_LIST: return {"AXTabGroup", nullptr};
    case ATSPI_ROLE_TOOL_BAR: return {"AXToolbar", nullptr};
    case ATSPI_ROLE_TOOL_TIP: return {"AXHelpTag", nullptr};
    case ATSPI_ROLE_SPLIT_PANE: return {"AXSplitGroup", nullptr};
    case ATSPI_ROLE_SEPARATOR: return {"AXSplitter", nullptr};
    case ATSPI_ROLE_APPLICATION: return {"AXApplication", nullptr};
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME: return {"AXWebArea", nullptr};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    // Every container kind listed here, paragraphs and status bars included, becomes the generic
    // AXGroup.
    case ATSPI_ROLE_DESKTOP_FRAME: return {"AXGroup", nullptr};
    // Any other value, ATSPI_ROLE_INVALID included, lands here.
    default: return {"AXUnknown", nullptr};
    }
}

// Takes the role as a raw uint32_t, the form roleOf decodes it in, so a number outside the enum
// falls to the default and is not a control. Combo boxes, sliders and spin-less containers are not
// listed, so the header's rule of not looking inside does not apply to them.
bool control(uint32_t role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_SPIN_BUTTON: return true;
    default: return false;
    }
}

}  // namespace platform::ax
