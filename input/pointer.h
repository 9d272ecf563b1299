// Pointer operations: move, click, double click, right click, drag and scroll.
#pragma once

namespace zivra::input {

[[noreturn]] void handleMove();
// "click", "double_click" and "right_click".
[[noreturn]] void handleClick();
[[noreturn]] void handleDrag();
[[noreturn]] void handleScroll();

}  // namespace zivra::input
