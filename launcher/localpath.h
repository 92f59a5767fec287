#pragma once
// Which archive entry names stay inside the folder they are unpacked into, on
// Windows as on POSIX: "/" and "\" both separate elements.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ridara::launcher {

// True when the system turns the element into a device path (Windows: a reserved
// name with an extension on systems before Windows 11).
using DeviceTest = std::function<bool(std::string_view element)>;

// A relative name that cannot reach outside its folder: not empty, no leading
// separator, no ":", no reserved device name as an element, and not leaving the
// folder through "..".
bool is_local(std::string_view name, const DeviceTest& is_device);
// The same with the running system's device test.
bool is_local(std::string_view name);

// A reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹²³, LPT¹²³,
// CONIN$, CONOUT$), compared without ASCII case after cutting at the first "." or
// ":" and dropping trailing blanks; with such a cut, only when `is_device` says so.
bool is_reserved_element(std::string_view element, const DeviceTest& is_device);

// The elements of a relative name after lexical cleaning: no empty or "."
// elements, ".." taking away the element before it where there is one.
std::vector<std::string> clean_elements(std::string_view name);

}  // namespace ridara::launcher
