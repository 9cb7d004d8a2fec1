#pragma once
// The program's exception classes and the one integer conversion.
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The general failure of an operation; its message is what the user sees in the error box.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a whole number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Leading blanks, an optional sign, then decimal digits or "$"/"0x" hexadecimal. The value
// must fit int; unsigned hexadecimal may also name any 32-bit pattern ($FFFFFFFF is -1).
// Anything else raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);

} // namespace platform
