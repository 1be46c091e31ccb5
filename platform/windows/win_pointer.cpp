// The pointer drawn into a capture as the user sees it: the current cursor
// at the pointer's position less its hot spot. DrawIconEx applies the
// cursor's mask, so monochrome and inverting cursors come out right too.
#include "platform/windows/win.h"

namespace win {

void drawPointer(HDC dc, POINT origin) {
    CURSORINFO cursor{};
    cursor.cbSize = sizeof cursor;
    if (!GetCursorInfo(&cursor) || !(cursor.flags & CURSOR_SHOWING) || !cursor.hCursor) return;
    ICONINFO icon{};
    HCURSOR shape = cursor.hCursor;
    // WORKAROUND: Wine can't read the cursor another process set; the
    // system's arrow stands in for it.
    if (!GetIconInfo(shape, &icon)) {
        shape = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        if (!shape || !GetIconInfo(shape, &icon)) return;
    }
    // GetIconInfo hands over copies of the cursor's bitmaps.
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
    int x = cursor.ptScreenPos.x - static_cast<int>(icon.xHotspot) - origin.x;
    int y = cursor.ptScreenPos.y - static_cast<int>(icon.yHotspot) - origin.y;
    DrawIconEx(dc, x, y, shape, 0, 0, 0, nullptr, DI_NORMAL);
}

}  // namespace win
