#include "errors.h"

#include <cstdint>
#include <limits>

namespace platform {

namespace {
int digitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}
} // namespace

int StrToInt(std::string_view text)
{
    auto fail = [&]() -> int {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    bool sign = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        sign = true;
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return fail();
    // Unsigned hexadecimal names the full 32-bit pattern ($FFFFFFFF is -1). Behind a sign its
    // digits are a magnitude, as decimal ones are, so "-$80000000" is the least int and
    // "-$80000001" is out of range; negating the pattern instead would overflow.
    const bool pattern = base == 16 && !sign;
    const std::uint64_t limit = pattern ? 0xFFFFFFFFull
                                        : std::uint64_t(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0)
            return fail();
        value = value * base + d;
        if (value > limit)
            return fail();
    }
    if (pattern)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); // modular since C++20
    // value <= 2^31 here, so the negation fits 64 bits and its result fits int.
    return static_cast<int>(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
}

} // namespace platform
